// Test support: reports what a running office shows, through UNO. Connects to the office that
// listens on the pipe named on the command line and prints one line per open spreadsheet:
//   <file name> <TAB> <active sheet>!<selected range> <TAB> visible|hidden
// The selected range is written as "B1" or "B1:D4" (the selection of the document's view, not
// only the cursor). Exit status 2 when the office cannot be reached.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/ustring.hxx>

using namespace com::sun::star;
using com::sun::star::uno::Reference;
using com::sun::star::uno::UNO_QUERY;
using com::sun::star::uno::UNO_QUERY_THROW;

namespace {

std::string utf8(const rtl::OUString& s) { return rtl::OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr(); }

std::string column_name(sal_Int32 column) {
    std::string name;
    for (++column; column > 0; column = (column - 1) / 26) name.insert(name.begin(), char('A' + (column - 1) % 26));
    return name;
}

std::string cell_name(sal_Int32 column, sal_Int32 row) { return column_name(column) + std::to_string(row + 1); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: jov-sheetview-probe PIPE\n");
        return 1;
    }
    setenv("URE_BOOTSTRAP", "vnd.sun.star.pathname:" JOV_OFFICE_PROGRAM_DIR "/fundamentalrc", 1);
    try {
        Reference<uno::XComponentContext> local = cppu::defaultBootstrap_InitialComponentContext();
        Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(local);
        const std::string url = std::string("uno:pipe,name=") + argv[1] + ";urp;StarOffice.ComponentContext";
        Reference<uno::XComponentContext> remote(resolver->resolve(rtl::OUString::fromUtf8(url.c_str())),
                                                 UNO_QUERY_THROW);
        Reference<frame::XDesktop2> desktop = frame::Desktop::create(remote);
        Reference<container::XEnumerationAccess> components(desktop->getComponents(), UNO_QUERY_THROW);
        Reference<container::XEnumeration> e = components->createEnumeration();
        while (e->hasMoreElements()) {
            Reference<frame::XModel> model(e->nextElement(), UNO_QUERY);
            Reference<sheet::XSpreadsheetDocument> doc(model, UNO_QUERY);
            if (!doc.is()) continue;
            std::string name = utf8(model->getURL());
            name = name.substr(name.rfind('/') + 1);
            Reference<frame::XController> controller = model->getCurrentController();
            std::string where = "?", shown = "hidden";
            if (controller.is()) {
                Reference<sheet::XSpreadsheetView> view(controller, UNO_QUERY);
                Reference<container::XNamed> sheet(view.is() ? view->getActiveSheet() : nullptr, UNO_QUERY);
                Reference<view::XSelectionSupplier> selection(controller, UNO_QUERY);
                Reference<sheet::XCellRangeAddressable> range(
                    selection.is() ? selection->getSelection() : uno::Any(), UNO_QUERY);
                where = sheet.is() ? utf8(sheet->getName()) : std::string("?");
                if (range.is()) {
                    const table::CellRangeAddress a = range->getRangeAddress();
                    where += "!" + cell_name(a.StartColumn, a.StartRow);
                    if (a.EndColumn != a.StartColumn || a.EndRow != a.StartRow)
                        where += ":" + cell_name(a.EndColumn, a.EndRow);
                }
                Reference<frame::XFrame> frame = controller->getFrame();
                Reference<awt::XWindow2> window(frame.is() ? frame->getContainerWindow() : nullptr, UNO_QUERY);
                if (window.is() && window->isVisible()) shown = "visible";
            }
            std::printf("%s\t%s\t%s\n", name.c_str(), where.c_str(), shown.c_str());
        }
    } catch (const uno::Exception& ex) {
        std::fprintf(stderr, "%s\n", utf8(ex.Message).c_str());
        return 2;
    }
    return 0;
}
