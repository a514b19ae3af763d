// Test support: reports what a running office shows, through UNO. Connects to the office that
// listens on the pipe named on the command line and prints one line per open spreadsheet:
//   <file name> <TAB> <active sheet>!<selected range> <TAB> visible|hidden
// The selected range is written as "B1" or "B1:D4" (the selection of the document's view, not
// only the cursor). With "--change" first, the probe instead opens a new spreadsheet in the
// office and types a number into it, as a user could in its window (the office then asks
// before it ends). Exit status 2 when the office cannot be reached.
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
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/ustring.hxx>

using namespace com::sun::star;
using com::sun::star::uno::Reference;
using com::sun::star::uno::UNO_QUERY;
using com::sun::star::uno::UNO_QUERY_THROW;

namespace {

// Connects to a running office over a named pipe and either lists its open spreadsheets or leaves
// a changed one in it. A local UNO context serves only to resolve the office's own context; the
// desktop made from that one gives access to the office's documents. Listing goes from document to
// controller, and from there to sheet, selection and window, with a null reference at any of these
// steps leaving a default in the printed line. UNO errors from either job end in the one handler
// in main.
std::string utf8(const rtl::OUString& s) { return rtl::OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr(); }

// Takes a zero-based column and builds the letters from the last to the first. There is no zero
// digit, hence the 1 taken off before each division: column 27 becomes 28, which gives B and
// leaves 1, which gives A, so the name is AB.
std::string column_name(sal_Int32 column) {
    std::string name;
    for (++column; column > 0; column = (column - 1) / 26) name.insert(name.begin(), char('A' + (column - 1) % 26));
    return name;
}

// Both indexes count from zero, so column 1 and row 3 give B4.
std::string cell_name(sal_Int32 column, sal_Int32 row) { return column_name(column) + std::to_string(row + 1); }

}  // namespace

int main(int argc, char** argv) {
    // The option counts only when a pipe name follows it; a single argument is taken as the pipe
    // name whatever it says.
    const bool change = argc == 3 && std::string(argv[1]) == "--change";
    if (argc != 2 && !change) {
        std::fprintf(stderr, "usage: jov-sheetview-probe [--change] PIPE\n");
        return 1;
    }
    const char* pipe = argv[argc - 1];
    // Must be set before the bootstrap below, which reads it to find the UNO runtime's settings.
    // The directory macro has to be a string literal, since it is joined to its neighbours at
    // compile time.
    setenv("URE_BOOTSTRAP", "vnd.sun.star.pathname:" JOV_OFFICE_PROGRAM_DIR "/fundamentalrc", 1);
    try {
        Reference<uno::XComponentContext> local = cppu::defaultBootstrap_InitialComponentContext();
        Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(local);
        const std::string url = std::string("uno:pipe,name=") + pipe + ";urp;StarOffice.ComponentContext";
        // UNO_QUERY_THROW turns a null or unsuitable answer into an exception, so the code after
        // it needs no null checks.
        Reference<uno::XComponentContext> remote(resolver->resolve(rtl::OUString::fromUtf8(url.c_str())),
                                                 UNO_QUERY_THROW);
        // Made with the remote context, so this is the running office's desktop and not one inside
        // the probe.
        Reference<frame::XDesktop2> desktop = frame::Desktop::create(remote);
        if (change) {
            Reference<frame::XComponentLoader> loader(desktop, UNO_QUERY_THROW);
            Reference<sheet::XSpreadsheetDocument> made(
                loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, {}), UNO_QUERY_THROW);
            Reference<container::XIndexAccess> sheets(made->getSheets(), UNO_QUERY_THROW);
            Reference<sheet::XSpreadsheet> first(sheets->getByIndex(0), UNO_QUERY_THROW);
            // Entering a value marks the document as modified; it is left open and unsaved on
            // return, which is what makes the office ask before it ends.
            first->getCellByPosition(0, 0)->setValue(42);
            return 0;
        }
        Reference<container::XEnumerationAccess> components(desktop->getComponents(), UNO_QUERY_THROW);
        Reference<container::XEnumeration> e = components->createEnumeration();
        while (e->hasMoreElements()) {
            // Plain UNO_QUERY gives null instead of throwing, so components that are not
            // spreadsheets are skipped below.
            Reference<frame::XModel> model(e->nextElement(), UNO_QUERY);
            Reference<sheet::XSpreadsheetDocument> doc(model, UNO_QUERY);
            if (!doc.is()) continue;
            std::string name = utf8(model->getURL());
            // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is
            // kept. The name stays in URL form, with a space as %20.
            name = name.substr(name.rfind('/') + 1);
            Reference<frame::XController> controller = model->getCurrentController();
            // These values stand when the document has no controller.
            std::string where = "?", shown = "hidden";
            if (controller.is()) {
                Reference<sheet::XSpreadsheetView> view(controller, UNO_QUERY);
                Reference<container::XNamed> sheet(view.is() ? view->getActiveSheet() : nullptr, UNO_QUERY);
                Reference<view::XSelectionSupplier> selection(controller, UNO_QUERY);
                // A selection that offers no range address leaves this null, and the line then
                // shows the sheet name alone.
                Reference<sheet::XCellRangeAddressable> range(
                    selection.is() ? selection->getSelection() : uno::Any(), UNO_QUERY);
                where = sheet.is() ? utf8(sheet->getName()) : std::string("?");
                if (range.is()) {
                    const table::CellRangeAddress a = range->getRangeAddress();
                    where += "!" + cell_name(a.StartColumn, a.StartRow);
                    // A single cell is written once, as B1; columns 1 to 3 and rows 0 to 3 give
                    // B1:D4.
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
        // Failures after the connection was made end here too; lines already printed stay in the
        // output.
        std::fprintf(stderr, "%s\n", utf8(ex.Message).c_str());
        return 2;
    }
    return 0;
}
