#include "spreadsheet/relay/calc_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <cstdlib>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/UnknownPropertyException.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderSupplier.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XArrayFormulaRange.hpp>
#include <com/sun/star/sheet/XCalculatable.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XCellRangeReferrer.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/sheet/XNamedRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/util/XProtectable.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/task/XStatusIndicator.hpp>
#include <com/sun/star/task/XStatusIndicatorFactory.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>

#include "spreadsheet/link/relay_message.h"
#include <osl/file.hxx>
#include <rtl/ustring.hxx>

extern char** environ;

namespace jov::sheetrelay {

using namespace com::sun::star;
using jov::relay::kErrorMacroNotRun;
using com::sun::star::uno::Any;
using com::sun::star::uno::Reference;
using com::sun::star::uno::Sequence;
using com::sun::star::uno::UNO_QUERY;
using com::sun::star::uno::UNO_QUERY_THROW;
using rtl::OUString;
using rtl::OUStringToOString;

namespace {

OUString to_ou(const std::string& s) {
    return OUString(s.data(), static_cast<sal_Int32>(s.size()), RTL_TEXTENCODING_UTF8);
}

std::string from_ou(const OUString& s) {
    return OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr();
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool iequal(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// The file URL of a path; a name without a folder stays as it is (a workbook never saved is
// known by its title).
OUString url_of(const std::string& path) {
    if (path.find('/') == std::string::npos) return to_ou(path);
    OUString url;
    std::string abs = path;
    if (!abs.empty() && abs[0] != '/') {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) abs = std::string(buf) + "/" + abs;
    }
    if (osl::FileBase::getFileURLFromSystemPath(to_ou(abs), url) != osl::FileBase::E_None) return {};
    return url;
}

std::string path_of(const OUString& url) {
    OUString sys;
    if (osl::FileBase::getSystemPathFromFileURL(url, sys) != osl::FileBase::E_None) return from_ou(url);
    return from_ou(sys);
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// What tells a file's contents changed: its identity, size and last-write time.
struct FileStamp {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t written_ns = 0;

    static FileStamp of(const std::string& path) {
        FileStamp f;
        struct stat st {};
        if (path.find('/') == std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return f;
        f.known = true;
        f.device = st.st_dev;
        f.inode = st.st_ino;
        f.size = st.st_size;
        f.written_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return f;
    }
    bool same_as(const FileStamp& o) const {
        return known == o.known && device == o.device && inode == o.inode && size == o.size &&
               written_ns == o.written_ns;
    }
};

namespace {

beans::PropertyValue prop(const char* name, const Any& value) {
    beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

}  // namespace

std::int32_t error_value_of_calc_error(std::int32_t e) {
    // The error values of a spreadsheet link: #NULL! 2000, #DIV/0! 2007, #VALUE! 2015,
    // #REF! 2023, #NAME? 2029, #NUM! 2036, #N/A 2042. Calc's own codes that have no
    // counterpart show as #N/A, as Calc itself does when it saves a workbook for Excel.
    switch (e) {
    case 502: case 504: case 508: case 509: case 510: case 511: case 519: case 522:
        return 2015;
    case 503:
        return 2036;
    case 521:
        return 2000;
    case 524:
        return 2023;
    case 525: case 529: case 530:
        return 2029;
    case 532:
        return 2007;
    default:
        return 2042;
    }
}

// Whether the office's program folder holds a plug-in that opens windows.
bool has_window_plugin(const std::string& folder);

struct CalcSession::Impl {
    Reference<uno::XComponentContext> context;
    Reference<frame::XDesktop2> desktop;
    pid_t office = -1;
    pid_t office_group = -1;      // the process group of the office the relay started
    CalcOptions options;
    int generation = 0;           // makes each started Calc's pipe name new
    std::int32_t calc_mode = 3;   // the mode workbooks opened again get
    std::uint64_t launches = 0;
    std::string last_error;

    struct Workbook {
        std::string path;   // as asked for
        OUString url;
        bool opened_by_us = false;
        bool read_only = false;
        // The file as it was when the relay loaded or last saved it.
        FileStamp stamp;
        Reference<sheet::XSpreadsheetDocument> doc;
        Reference<sheet::XSpreadsheets> sheets;
        std::map<std::string, Reference<sheet::XSpreadsheet>> sheet_cache;
        struct CachedRange {
            Reference<table::XCellRange> range;
            std::int32_t rows = 0, columns = 0;
        };
        std::map<std::string, CachedRange> range_cache;
        // The names (lower case) of the functions in the workbook's Basic modules, once read.
        bool basic_read = false;
        std::vector<std::string> basic_functions;
    };
    std::vector<std::unique_ptr<Workbook>> books;
    std::map<std::string, Workbook*> by_path;

    // The open document whose location (or title) is the path.
    Reference<sheet::XSpreadsheetDocument> find_open(const std::string& path, OUString& url) {
        url = url_of(path);
        const bool by_name = path.find('/') == std::string::npos;
        Reference<container::XEnumerationAccess> comps(desktop->getComponents(), UNO_QUERY_THROW);
        Reference<container::XEnumeration> e = comps->createEnumeration();
        while (e->hasMoreElements()) {
            Reference<frame::XModel> model(e->nextElement(), UNO_QUERY);
            Reference<sheet::XSpreadsheetDocument> doc(model, UNO_QUERY);
            if (!doc.is()) continue;
            OUString loc = model->getURL();
            if (by_name) {
                std::string name = loc.isEmpty() ? title_of(model) : base_name(path_of(loc));
                if (iequal(name, path)) { url = loc; return doc; }
            } else if (!loc.isEmpty() && loc == url) {
                return doc;
            }
        }
        return {};
    }

    static std::string title_of(const Reference<frame::XModel>& model) {
        Reference<frame::XController> c = model->getCurrentController();
        if (!c.is()) return {};
        Reference<frame::XFrame> f = c->getFrame();
        if (!f.is()) return {};
        Reference<beans::XPropertySet> fp(f, UNO_QUERY);
        if (!fp.is()) return {};
        OUString title;
        fp->getPropertyValue("Title") >>= title;
        // The frame's title carries the application name after " - ".
        std::string t = from_ou(title);
        auto dash = t.find(" - ");
        return dash == std::string::npos ? t : t.substr(0, dash);
    }

    // The workbook's cached objects. They are used without asking Calc whether the workbook is
    // still open (that would cost a round trip per call); a call that finds it closed forgets it
    // and tries once more (`guarded`). `verify` asks all the same.
    Workbook* book(const std::string& path, bool open_if_missing, std::int32_t calc_mode, bool verify = false,
                   bool read_only = false) {
        auto it = by_path.find(path);
        if (it != by_path.end()) {
            if (!verify) return it->second;
            try {
                Reference<frame::XModel> m(it->second->doc, UNO_QUERY);
                if (m.is() && m->getCurrentController().is()) return it->second;
            } catch (const uno::Exception&) {
            }
            forget(it->second);
        }
        OUString url;
        Reference<sheet::XSpreadsheetDocument> doc = find_open(path, url);
        bool ours = false;
        FileStamp stamp;
        if (!doc.is()) {
            if (!open_if_missing || path.find('/') == std::string::npos || url.isEmpty()) return nullptr;
            // Taken before loading: a change made while Calc reads the file is seen next time.
            stamp = FileStamp::of(path);
            Reference<frame::XComponentLoader> loader(desktop, UNO_QUERY_THROW);
            Sequence<beans::PropertyValue> args(2);
            args.getArray()[0] = prop("Hidden", Any(true));
            // A workbook may come from anywhere: none of its code runs when it loads or
            // recalculates. Its macros run only when the program asks for one (run_macro).
            args.getArray()[1] = prop("MacroExecutionMode", Any(document::MacroExecMode::NEVER_EXECUTE));
            Reference<lang::XComponent> comp =
                loader->loadComponentFromURL(url, "_blank", 0, args);
            doc.set(comp, UNO_QUERY);
            if (!doc.is()) {
                Reference<util::XCloseable> c(comp, UNO_QUERY);
                if (c.is()) c->close(true);
                return nullptr;
            }
            ours = true;
            Reference<sheet::XCalculatable> calc(doc, UNO_QUERY);
            if (calc.is()) calc->enableAutomaticCalculation(calc_mode != 1);
        }
        auto b = std::make_unique<Workbook>();
        b->path = path;
        b->url = url;
        b->opened_by_us = ours;
        // Calc refuses every change to a document it loaded read-only, drivers included; a
        // read-only workbook is therefore loaded as usual and only never stored over its file.
        b->read_only = ours && read_only;
        b->stamp = stamp;
        b->doc = doc;
        b->sheets = doc->getSheets();
        Workbook* raw = b.get();
        books.push_back(std::move(b));
        by_path[path] = raw;
        return raw;
    }

    template <class F>
    bool guarded(const std::string& path, F&& f) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                return f();
            } catch (const lang::DisposedException&) {
                // Calc itself has gone: start it again and try once more.
                if (!alive()) {
                    if (!relaunch(last_error)) return false;
                    continue;
                }
                // Closed behind the relay's back (in a Calc the user runs).
                auto it = by_path.find(path);
                if (it != by_path.end()) forget(it->second);
            } catch (const uno::RuntimeException&) {
                if (alive() || !relaunch(last_error)) return false;
            } catch (const uno::Exception&) {
                return false;
            }
        }
        return false;
    }

    // Whether Calc still answers: a bridge to an office that ended throws at once.
    bool alive() {
        if (!desktop.is()) return false;
        try {
            desktop->getComponents();
            return true;
        } catch (const uno::Exception&) {
            return false;
        }
    }

    // True when the Calc the relay started has ended.
    bool office_ended() {
        if (office <= 0) return false;
        int status = 0;
        if (waitpid(office, &status, WNOHANG) != office) return false;
        office = -1;
        return true;
    }

    // Ends the Calc the relay started: asked first, then made to.
    void stop_office() {
        if (office > 0) {
            try {
                if (desktop.is()) desktop->terminate();
            } catch (const uno::Exception&) {
                // The bridge goes down with the office; that is the expected end.
            }
            desktop.clear();
            for (int i = 0; i < 100; ++i) {
                int status = 0;
                if (waitpid(office, &status, WNOHANG) == office) { office = -1; break; }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (office > 0) {
                kill(-office, SIGKILL);
                waitpid(office, nullptr, 0);
                office = -1;
            }
        }
        // The office proper may outlive its launcher for a moment; nothing of the group stays
        // behind the relay.
        kill_group(office_group);
        office_group = -1;
        desktop.clear();
    }

    // Ends what is left of the office's process group and waits (a little) until it is gone.
    static void kill_group(pid_t group) {
        if (group <= 0) return;
        for (int i = 0; i < 100 && ::kill(-group, 0) == 0; ++i) {
            if (i == 40) ::kill(-group, SIGTERM);
            if (i == 60) ::kill(-group, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Starts (or attaches to) Calc with the options.
    bool launch(std::string& error);

    // The visible office that shows workbooks to the user (Go to Range): a second office the
    // relay starts on the user's display, with a profile of its own, or the user's own Calc
    // when the relay is attached to it.
    Reference<frame::XDesktop2> viewer_desktop;
    pid_t viewer = -1;
    pid_t viewer_group = -1;
    std::string viewer_display;
    std::string viewer_connection;
    // `retried`: this is the second start, after an office that ended while it started.
    bool start_viewer(const std::string& display, const std::string& xauthority, std::string& error,
                      bool retried = false);
    void stop_viewer();
    // Reaps the launcher when it has ended; true while anything of the office's group is left.
    bool viewer_alive();
    bool connect_viewer(std::string& error);
    std::string office_program_folder() const;
    bool show_in_viewer(const std::string& path, const std::string& range, const table::CellRangeAddress& where,
                        std::string& error);

    // Starts Calc again after it ended and opens the workbooks the relay had open, so that the
    // requests that name them go on as before (with the workbooks as saved on disk).
    bool relaunch(std::string& error) {
        std::vector<std::pair<std::string, bool>> paths;
        for (auto& b : books)
            if (b->path.find('/') != std::string::npos) paths.emplace_back(b->path, b->read_only);
        books.clear();
        by_path.clear();
        stop_office();
        if (!launch(error)) return false;
        for (const auto& [p, read_only] : paths) {
            try {
                book(p, true, calc_mode, false, read_only);
            } catch (const uno::Exception&) {
                // A workbook that cannot be opened again fails its own requests.
            }
        }
        return true;
    }

    void forget(Workbook* b) {
        for (auto it = by_path.begin(); it != by_path.end();) {
            if (it->second == b) it = by_path.erase(it); else ++it;
        }
        books.erase(std::remove_if(books.begin(), books.end(),
                                   [b](const auto& p) { return p.get() == b; }),
                    books.end());
    }

    Reference<sheet::XSpreadsheet> sheet_of(Workbook* b, const std::string& name) {
        auto it = b->sheet_cache.find(name);
        if (it != b->sheet_cache.end()) return it->second;
        Reference<sheet::XSpreadsheet> s;
        if (b->sheets->hasByName(to_ou(name))) {
            b->sheets->getByName(to_ou(name)) >>= s;
        } else {
            // Sheet names compare without case, as in the spreadsheet program.
            Sequence<OUString> names = b->sheets->getElementNames();
            for (const OUString& n : names) {
                if (iequal(from_ou(n), name)) { b->sheets->getByName(n) >>= s; break; }
            }
        }
        if (s.is()) b->sheet_cache[name] = s;
        return s;
    }

    Reference<sheet::XSpreadsheet> active_sheet(Workbook* b) {
        Reference<frame::XModel> m(b->doc, UNO_QUERY);
        Reference<sheet::XSpreadsheetView> v(m.is() ? m->getCurrentController() : nullptr, UNO_QUERY);
        if (v.is()) return v->getActiveSheet();
        Reference<container::XIndexAccess> ia(b->sheets, UNO_QUERY_THROW);
        Reference<sheet::XSpreadsheet> s;
        ia->getByIndex(0) >>= s;
        return s;
    }

    Reference<table::XCellRange> named(Workbook* b, const std::string& name) {
        Reference<beans::XPropertySet> dp(b->doc, UNO_QUERY_THROW);
        Reference<container::XNameAccess> names;
        dp->getPropertyValue("NamedRanges") >>= names;
        if (!names.is()) return {};
        Sequence<OUString> all = names->getElementNames();
        for (const OUString& n : all) {
            if (!iequal(from_ou(n), name)) continue;
            Reference<sheet::XCellRangeReferrer> ref(names->getByName(n), UNO_QUERY);
            if (ref.is()) return ref->getReferredCells();
        }
        return {};
    }

    // A range of a workbook, from the cache when it was looked up before.
    Reference<table::XCellRange> range(Workbook* b, std::string sheet, std::string ref,
                                       std::int32_t* rows = nullptr, std::int32_t* columns = nullptr) {
        std::string key = sheet + '\x01' + ref;
        auto it = b->range_cache.find(key);
        if (it != b->range_cache.end()) {
            if (rows) *rows = it->second.rows;
            if (columns) *columns = it->second.columns;
            return it->second.range;
        }
        if (sheet.empty()) {
            auto bang = ref.find('!');
            if (bang != std::string::npos) {
                sheet = ref.substr(0, bang);
                ref = ref.substr(bang + 1);
                if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'')
                    sheet = sheet.substr(1, sheet.size() - 2);
            }
        }
        Reference<table::XCellRange> r;
        try {
            if (sheet.empty()) {
                r = named(b, ref);
                if (!r.is()) {
                    Reference<table::XCellRange> s(active_sheet(b), UNO_QUERY);
                    if (s.is()) r = s->getCellRangeByName(to_ou(ref));
                }
            } else {
                Reference<table::XCellRange> s(sheet_of(b, sheet), UNO_QUERY);
                if (!s.is()) return {};
                try {
                    r = s->getCellRangeByName(to_ou(ref));
                } catch (const lang::DisposedException&) {
                    throw;
                } catch (const uno::RuntimeException&) {
                }
                if (!r.is()) r = named(b, ref);
            }
        } catch (const lang::DisposedException&) {
            throw;
        } catch (const uno::RuntimeException&) {
            return {};
        }
        if (!r.is()) return r;
        Reference<sheet::XCellRangeAddressable> a(r, UNO_QUERY);
        if (!a.is()) return {};
        table::CellRangeAddress addr = a->getRangeAddress();
        Workbook::CachedRange& c = b->range_cache[key];
        c.range = r;
        c.rows = addr.EndRow - addr.StartRow + 1;
        c.columns = addr.EndColumn - addr.StartColumn + 1;
        if (rows) *rows = c.rows;
        if (columns) *columns = c.columns;
        return r;
    }

    // The workbook's Basic modules: library, module and source of each.
    struct BasicModule {
        OUString library, module;
        std::string source;
    };
    std::vector<BasicModule> basic_modules(Workbook* b) {
        std::vector<BasicModule> out;
        Reference<beans::XPropertySet> dp(b->doc, UNO_QUERY_THROW);
        Reference<script::XLibraryContainer> libs;
        dp->getPropertyValue("BasicLibraries") >>= libs;
        Reference<container::XNameAccess> lib_names(libs, UNO_QUERY);
        if (!lib_names.is()) return out;
        for (const OUString& ln : lib_names->getElementNames()) {
            // Loading a library reads its modules' text; nothing of it runs.
            libs->loadLibrary(ln);
            Reference<container::XNameAccess> modules(lib_names->getByName(ln), UNO_QUERY);
            if (!modules.is()) continue;
            for (const OUString& mn : modules->getElementNames()) {
                OUString src;
                modules->getByName(mn) >>= src;
                out.push_back({ln, mn, from_ou(src)});
            }
        }
        return out;
    }

    // Whether a formula calls one of the workbook's Basic functions (which do not run there).
    bool calls_basic(Workbook* b, const std::string& formula) {
        if (!b->basic_read) {
            b->basic_read = true;
            for (const BasicModule& m : basic_modules(b)) {
                const std::string code = lower(m.source);
                for (std::size_t at = code.find("function"); at != std::string::npos;
                     at = code.find("function", at + 8)) {
                    std::size_t p = at + 8;
                    if (p >= code.size() || !std::isspace(static_cast<unsigned char>(code[p]))) continue;
                    while (p < code.size() && std::isspace(static_cast<unsigned char>(code[p]))) ++p;
                    std::size_t e = p;
                    while (e < code.size() && (std::isalnum(static_cast<unsigned char>(code[e])) || code[e] == '_')) ++e;
                    if (e > p) b->basic_functions.push_back(code.substr(p, e - p));
                }
            }
        }
        if (b->basic_functions.empty()) return false;
        const std::string f = lower(formula);
        for (const std::string& name : b->basic_functions) {
            for (std::size_t at = f.find(name); at != std::string::npos; at = f.find(name, at + 1)) {
                const bool starts = at == 0 || !(std::isalnum(static_cast<unsigned char>(f[at - 1])) || f[at - 1] == '_' ||
                                                 f[at - 1] == '.');
                std::size_t after = at + name.size();
                while (after < f.size() && f[after] == ' ') ++after;
                if (starts && after < f.size() && f[after] == '(') return true;
            }
        }
        return false;
    }

    // Lets the workbook's macros run (or no longer run) by setting its document's macro mode;
    // returns the mode it had (never-execute when it had none).
    static sal_Int16 set_macro_mode(const Reference<sheet::XSpreadsheetDocument>& doc, sal_Int16 mode) {
        Reference<frame::XModel> m(doc, UNO_QUERY_THROW);
        Sequence<beans::PropertyValue> args = m->getArgs();
        bool found = false;
        sal_Int16 before = document::MacroExecMode::NEVER_EXECUTE;
        beans::PropertyValue* all = args.getArray();
        for (sal_Int32 i = 0; i < args.getLength(); ++i) {
            if (all[i].Name != "MacroExecutionMode") continue;
            all[i].Value >>= before;
            all[i].Value <<= mode;
            found = true;
        }
        if (!found) {
            args.realloc(args.getLength() + 1);
            args.getArray()[args.getLength() - 1] = prop("MacroExecutionMode", Any(mode));
        }
        m->attachResource(m->getURL(), args);
        return before;
    }

    // Narrows a range to `count` of its rows from `first` (a count below 0: all of them).
    static bool rows_of(Reference<table::XCellRange>& r, std::int32_t& rows, std::int32_t columns,
                        std::int32_t first, std::int32_t count) {
        if (count < 0) return true;
        if (first < 0 || count == 0 || first > rows - count || columns <= 0) return false;
        r = r->getCellRangeByPosition(0, first, columns - 1, first + count - 1);
        rows = count;
        return r.is();
    }

    void clear_range_caches() {
        for (auto& b : books) {
            b->range_cache.clear();
            b->sheet_cache.clear();
        }
    }
};

CalcSession::CalcSession() : impl_(std::make_unique<Impl>()) {}

CalcSession::~CalcSession() {
    shutdown();
    // The UNO runtime's own objects hold each other; disposing its context frees them.
    try {
        Reference<lang::XComponent> c(impl_->context, UNO_QUERY);
        impl_->context.clear();
        if (c.is()) c->dispose();
    } catch (const uno::Exception&) {
    }
}

CalcOptions office_location(const std::string& path) {
    CalcOptions o;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string p = real;
        std::free(real);
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            o.program_dir = p;
            o.program = p + "/soffice";
        } else {
            o.program = p;
            o.program_dir = p.substr(0, p.rfind('/'));
        }
    } else {
        o.program = path;
        auto slash = path.rfind('/');
        o.program_dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return o;
}

namespace {

// Starts the office in a process group of its own: its launcher starts the office proper as a
// child, and both are ended together when the office does not end when asked.
bool spawn_in_own_group(pid_t& pid, const std::string& program, std::vector<char*>& argv,
                        char* const* envp = environ) {
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return false;
    bool ok = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP) == 0 &&
              posix_spawnattr_setpgroup(&attr, 0) == 0 &&
              posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), envp) == 0;
    posix_spawnattr_destroy(&attr);
    return ok;
}

}  // namespace

bool CalcSession::Impl::launch(std::string& error) {
    if (!context.is()) {
        // The UNO runtime finds its type and service registries through this variable; the
        // relay sets it itself so that it runs from any environment. An office folder without
        // them leaves the relay's own.
        std::string dir = options.program_dir;
        if (dir.empty() || ::access((dir + "/fundamentalrc").c_str(), R_OK) != 0) dir = JOV_OFFICE_PROGRAM_DIR;
        std::string rc = "vnd.sun.star.pathname:" + dir + "/fundamentalrc";
        setenv("URE_BOOTSTRAP", rc.c_str(), 1);
        try {
            context = cppu::defaultBootstrap_InitialComponentContext();
        } catch (const uno::Exception& e) {
            error = "The UNO runtime could not start: " + from_ou(e.Message);
            return false;
        }
    }
    std::string connection = options.attach;
    if (connection.empty()) {
        std::string pipe = "jov_sheetrelay_" + std::to_string(getpid()) + "_" + std::to_string(++generation);
        connection = "pipe,name=" + pipe;
        std::string soffice = options.program.empty() ? options.program_dir + "/soffice" : options.program;
        std::string profile;
        if (!options.profile_dir.empty()) {
            OUString url;
            osl::FileBase::getFileURLFromSystemPath(to_ou(options.profile_dir), url);
            profile = "-env:UserInstallation=" + from_ou(url);
        }
        std::string accept = "--accept=" + connection + ";urp;StarOffice.ComponentContext";
        std::vector<std::string> argv_s = {soffice, "--headless", "--invisible", "--nologo",
                                           "--norestore", "--nodefault", "--nolockcheck",
                                           "--nofirststartwizard", accept};
        if (!profile.empty()) argv_s.insert(argv_s.begin() + 1, profile);
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        struct stat st {};
        if (::stat(soffice.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(soffice.c_str(), X_OK) != 0 ||
            !spawn_in_own_group(pid, soffice, argv)) {
            error = "The spreadsheet program " + soffice + " could not be started.";
            return false;
        }
        office = pid;
        office_group = pid;
    }
    Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(context);
    OUString url = to_ou("uno:" + connection + ";urp;StarOffice.ComponentContext");
    // Calc takes a second or two to answer after it starts.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        try {
            Reference<uno::XComponentContext> remote(resolver->resolve(url), UNO_QUERY_THROW);
            desktop = frame::Desktop::create(remote);
            ++launches;
            return true;
        } catch (const uno::Exception& e) {
            if (office > 0) {
                int status = 0;
                if (waitpid(office, &status, WNOHANG) == office) {
                    office = -1;
                    kill_group(office_group);
                    office_group = -1;
                    error = "The spreadsheet program ended before it answered.";
                    return false;
                }
            }
            if (!options.attach.empty() || std::chrono::steady_clock::now() > deadline) {
                error = "The spreadsheet program did not answer: " + from_ou(e.Message);
                if (office > 0) {
                    kill(-office, SIGKILL);
                    waitpid(office, nullptr, 0);
                    office = -1;
                }
                kill_group(office_group);
                office_group = -1;
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string CalcSession::Impl::office_program_folder() const {
    if (!options.program_dir.empty()) return options.program_dir;
    const std::string& program = options.program;
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string(JOV_OFFICE_PROGRAM_DIR) : program.substr(0, slash);
}

bool has_window_plugin(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The window-system plug-ins of the office: X11, GTK, KDE, Qt.
        if (name.rfind("libvclplug_", 0) == 0 && name.find("svp") == std::string::npos) found = true;
    }
    ::closedir(dir);
    return found;
}

bool CalcSession::Impl::start_viewer(const std::string& display, const std::string& xauthority,
                                     std::string& error, bool retried) {
    if (!options.attach.empty()) {
        // The user's own Calc shows the workbook.
        viewer_desktop = desktop;
        return viewer_desktop.is();
    }
    if (viewer_alive() && viewer_display == display) {
        try {
            if (viewer_desktop.is()) {
                viewer_desktop->getComponents();
                return true;
            }
        } catch (const uno::Exception&) {
        }
        // An office on a new profile starts itself again once; the new one listens on the
        // same pipe.
        viewer_desktop.clear();
        if (connect_viewer(error)) return true;
    }
    stop_viewer();
    // An office built without its user interface (only its headless plug-in) opens no window.
    const std::string program_folder = office_program_folder();
    if (!has_window_plugin(program_folder)) {
        error = "The workbook cannot be shown: the office in " + program_folder +
                " is installed without windows (its desktop packages are missing).";
        return false;
    }
    const std::string pipe = "jov_sheetview_" + std::to_string(getpid()) + "_" + std::to_string(++generation);
    const std::string connection = "pipe,name=" + pipe;
    const std::string soffice = options.program.empty() ? options.program_dir + "/soffice" : options.program;
    std::vector<std::string> argv_s = {soffice, "--norestore", "--nologo", "--nodefault", "--nolockcheck",
                                       "--nofirststartwizard", "--accept=" + connection + ";urp;StarOffice.ComponentContext"};
    if (!options.profile_dir.empty()) {
        OUString url;
        osl::FileBase::getFileURLFromSystemPath(to_ou(options.profile_dir + "-view"), url);
        argv_s.insert(argv_s.begin() + 1, "-env:UserInstallation=" + from_ou(url));
    }
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The office's environment is the relay's with the asking program's display.
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("XAUTHORITY=", 0) == 0 || v.rfind("SAL_USE_VCLPLUGIN=", 0) == 0)
            continue;
        env_s.push_back(v);
    }
    env_s.push_back("DISPLAY=" + display);
    if (!xauthority.empty()) env_s.push_back("XAUTHORITY=" + xauthority);
    std::vector<char*> envp;
    for (auto& v : env_s) envp.push_back(v.data());
    envp.push_back(nullptr);
    struct stat st {};
    pid_t pid = -1;
    // In a group of its own, as the relay's Calc: the office proper is its launcher's child,
    // and nothing of it may outlive the relay.
    if (::stat(soffice.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(soffice.c_str(), X_OK) != 0 ||
        !spawn_in_own_group(pid, soffice, argv, envp.data())) {
        error = "The spreadsheet program " + soffice + " could not be started.";
        return false;
    }
    viewer = pid;
    viewer_group = pid;
    viewer_display = display;
    viewer_connection = connection;
    if (connect_viewer(error)) return true;
    if (viewer_alive() || retried) return false;
    // An office whose first start on a new profile ends before it listens (seen on a busy
    // machine) is started once more: the profile it left behind lets the second one go on.
    std::fprintf(stderr, "jov-sheetrelay: the visible office ended while starting (%s); starting it again\n",
                 error.c_str());
    return start_viewer(display, xauthority, error, true);
}

bool CalcSession::Impl::connect_viewer(std::string& error) {
    Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(context);
    const OUString url = to_ou("uno:" + viewer_connection + ";urp;StarOffice.ComponentContext");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        try {
            Reference<uno::XComponentContext> remote(resolver->resolve(url), UNO_QUERY_THROW);
            viewer_desktop = frame::Desktop::create(remote);
            return true;
        } catch (const uno::Exception& e) {
            if (!viewer_alive()) {
                error = "The spreadsheet program ended before it showed the workbook.";
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                error = "The spreadsheet program did not answer: " + from_ou(e.Message);
                stop_viewer();
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool CalcSession::Impl::viewer_alive() {
    if (viewer > 0) {
        int status = 0;
        if (waitpid(viewer, &status, WNOHANG) == viewer) {
            viewer = -1;
            std::fprintf(stderr, "jov-sheetrelay: the visible office's launcher ended (status %d)\n", status);
        }
    }
    // The launcher may end while the office it started goes on (an office on a new profile
    // starts itself again): the office is there while anything of its group is.
    if (viewer > 0) return true;
    if (viewer_group > 0 && ::kill(-viewer_group, 0) == 0) return true;
    viewer_group = -1;
    return false;
}

void CalcSession::Impl::stop_viewer() {
    if (viewer_alive()) {
        // The user may still look at the window: the office is asked to end, then made to. The
        // request is made aside: an office that asks its user first (a document changed in its
        // window) does not answer it until the user does.
        std::thread asking;
        if (viewer_desktop.is()) {
            asking = std::thread([desktop = viewer_desktop] {
                try {
                    desktop->terminate();
                } catch (const uno::Exception&) {
                    // The bridge goes down with the office; that is the expected end.
                }
            });
        }
        for (int i = 0; i < 100 && viewer_alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (viewer > 0) {
            kill(-viewer_group, SIGKILL);
            waitpid(viewer, nullptr, 0);
            viewer = -1;
        }
        // What is left of the office's group is ended as well; the bridge then fails the
        // pending request.
        kill_group(viewer_group);
        if (asking.joinable()) asking.join();
    }
    viewer = -1;
    viewer_group = -1;
    viewer_desktop.clear();
}

bool CalcSession::start(const CalcOptions& options, std::string& error) {
    impl_->options = options;
    const bool ok = impl_->launch(error);
    start_error_ = ok ? std::string() : error;
    return ok;
}

bool CalcSession::running() const { return impl_->desktop.is(); }

std::uint64_t CalcSession::launches() const { return impl_->launches; }

bool CalcSession::ensure_running(std::string& error) {
    if (impl_->desktop.is() && !impl_->office_ended()) return true;
    const bool ok = impl_->relaunch(error);
    start_error_ = ok ? std::string() : error;
    return ok;
}

bool CalcSession::restart_with(const std::string& program, std::string& error) {
    if (!program.empty()) {
        CalcOptions where = office_location(program);
        impl_->options.program = where.program;
        impl_->options.program_dir = where.program_dir;
        impl_->options.attach.clear();
    }
    const bool ok = impl_->relaunch(error);
    start_error_ = ok ? std::string() : error;
    return ok;
}

void CalcSession::shutdown() {
    if (!impl_) return;
    try {
        for (auto& b : impl_->books) {
            if (!b->opened_by_us) continue;
            Reference<util::XCloseable> c(b->doc, UNO_QUERY);
            if (c.is()) c->close(true);
        }
    } catch (const uno::Exception&) {
    }
    impl_->books.clear();
    impl_->by_path.clear();
    impl_->stop_viewer();
    impl_->stop_office();
}

bool CalcSession::open_workbook(const std::string& path, bool read_only) {
    return impl_->guarded(path, [&]() -> bool {
        // A workbook the relay loaded whose file has been written since is loaded again, so
        // that a run reads the file as it is now. One the user has open in a Calc of their
        // own is theirs: it is taken as it is.
        auto it = impl_->by_path.find(path);
        if (it != impl_->by_path.end() && it->second->opened_by_us) {
            Impl::Workbook* b = it->second;
            const FileStamp now = FileStamp::of(path);
            if (now.known && !now.same_as(b->stamp)) {
                Reference<util::XCloseable> c(b->doc, UNO_QUERY);
                impl_->forget(b);
                if (c.is()) c->close(true);
            }
        }
        return impl_->book(path, true, calc_mode_, false, read_only) != nullptr;
    });
}

bool CalcSession::is_open(const std::string& path) {
    return impl_->guarded(path, [&]() -> bool {
        return impl_->book(path, false, calc_mode_, true) != nullptr;
    });
}

bool CalcSession::close_workbook(const std::string& path, bool save, bool only_loaded_here) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, false, calc_mode_);
        // A workbook that is not open, or that the user opened, is left as it is.
        if (only_loaded_here && (!b || !b->opened_by_us)) return true;
        if (!b || (save && b->read_only)) return false;
        if (save) {
            Reference<frame::XStorable> st(b->doc, UNO_QUERY_THROW);
            st->store();
        }
        Reference<util::XCloseable> c(b->doc, UNO_QUERY_THROW);
        impl_->forget(b);
        c->close(true);
        return true;
    });
}

bool CalcSession::save_workbook(const std::string& path) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, false, calc_mode_);
        if (!b || b->read_only) return false;
        Reference<frame::XStorable> st(b->doc, UNO_QUERY_THROW);
        st->store();
        // The file now holds what the relay has: it is not loaded again for this write.
        b->stamp = FileStamp::of(path);
        return true;
    });
}

bool CalcSession::save_copy(const std::string& path, const std::string& copy_path) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, false, calc_mode_);
        OUString url = url_of(copy_path);
        if (!b || url.isEmpty()) return false;
        Reference<frame::XStorable> st(b->doc, UNO_QUERY_THROW);
        Reference<frame::XModel> m(b->doc, UNO_QUERY_THROW);
        // The copy keeps the original's file format.
        Sequence<beans::PropertyValue> now = m->getArgs();
        OUString filter;
        for (const auto& p : now)
            if (p.Name == "FilterName") p.Value >>= filter;
        Sequence<beans::PropertyValue> args(2);
        args.getArray()[0] = prop("FilterName", Any(filter));
        args.getArray()[1] = prop("Overwrite", Any(true));
        st->storeToURL(url, args);
        return true;
    });
}

std::vector<std::string> CalcSession::open_workbooks() {
    std::vector<std::string> out;
    try {
        Reference<container::XEnumerationAccess> comps(impl_->desktop->getComponents(), UNO_QUERY_THROW);
        Reference<container::XEnumeration> e = comps->createEnumeration();
        while (e->hasMoreElements()) {
            Reference<frame::XModel> model(e->nextElement(), UNO_QUERY);
            if (!Reference<sheet::XSpreadsheetDocument>(model, UNO_QUERY).is()) continue;
            OUString loc = model->getURL();
            out.push_back(loc.isEmpty() ? Impl::title_of(model) : path_of(loc));
        }
    } catch (const uno::Exception&) {
    }
    return out;
}

bool CalcSession::sheet_names(const std::string& path, std::vector<std::string>& names) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, false, calc_mode_);
        if (!b) return false;
        Reference<container::XIndexAccess> ia(b->sheets, UNO_QUERY_THROW);
        names.clear();
        for (sal_Int32 i = 0; i < ia->getCount(); ++i) {
            Reference<container::XNamed> n(ia->getByIndex(i), UNO_QUERY_THROW);
            names.push_back(from_ou(n->getName()));
        }
        return true;
    });
}

bool CalcSession::add_sheet(const std::string& path, const std::string& name, bool hidden) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, false, calc_mode_);
        if (!b) return false;
        if (impl_->sheet_of(b, name).is()) return true;
        Reference<container::XIndexAccess> ia(b->sheets, UNO_QUERY_THROW);
        // Inserting a sheet does not change the active one.
        b->sheets->insertNewByName(to_ou(name), static_cast<sal_Int16>(ia->getCount()));
        b->sheet_cache.clear();
        b->range_cache.clear();
        if (hidden) {
            Reference<beans::XPropertySet> sp(impl_->sheet_of(b, name), UNO_QUERY_THROW);
            sp->setPropertyValue("IsVisible", Any(false));
        }
        return true;
    });
}

bool CalcSession::range_protected(const std::string& path, const std::string& sheet, const std::string& range) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, false, calc_mode_);
        if (!b) return false;
        Reference<table::XCellRange> r = impl_->range(b, sheet, range);
        Reference<sheet::XCellRangeAddressable> a(r, UNO_QUERY);
        if (!a.is()) return false;
        Reference<container::XIndexAccess> ia(b->sheets, UNO_QUERY_THROW);
        Reference<util::XProtectable> p(ia->getByIndex(a->getRangeAddress().Sheet), UNO_QUERY);
        return p.is() && p->isProtected();
    });
}

bool CalcSession::sheet_hidden(const std::string& path, const std::string& name, bool& hidden) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, false, calc_mode_);
        if (!b) return false;
        Reference<beans::XPropertySet> sp(impl_->sheet_of(b, name), UNO_QUERY);
        if (!sp.is()) return false;
        bool visible = true;
        sp->getPropertyValue("IsVisible") >>= visible;
        hidden = !visible;
        return true;
    });
}


bool CalcSession::shape(const std::string& path, const std::string& sheet, const std::string& range,
                        std::int32_t& rows, std::int32_t& columns) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, true, calc_mode_);
        if (!b) return false;
        return impl_->range(b, sheet, range, &rows, &columns).is();
    });
}

bool CalcSession::read(const std::string& path, const std::string& sheet, const std::string& range,
                       std::vector<CellValue>& values, std::int32_t& rows, std::int32_t& columns,
                       std::int32_t first_row, std::int32_t row_count) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, true, calc_mode_);
        if (!b) return false;
        Reference<table::XCellRange> r = impl_->range(b, sheet, range, &rows, &columns);
        if (!r.is() || !Impl::rows_of(r, rows, columns, first_row, row_count)) return false;
        Reference<sheet::XCellRangeData> data(r, UNO_QUERY_THROW);
        Sequence<Sequence<Any>> cells = data->getDataArray();
        const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
        values.assign(count, CellValue{});
        // Only formula cells can hold an error or an empty text: one query finds them, and only
        // they are asked about one by one (an empty range would otherwise cost two calls a cell).
        std::vector<char> formula(count, 1);
        Reference<sheet::XCellRangesQuery> query(r, UNO_QUERY);
        Reference<sheet::XCellRangeAddressable> addressable(r, UNO_QUERY);
        if (query.is() && addressable.is()) {
            const table::CellRangeAddress base = addressable->getRangeAddress();
            Reference<sheet::XSheetCellRanges> found = query->queryContentCells(sheet::CellFlags::FORMULA);
            if (found.is()) {
                std::fill(formula.begin(), formula.end(), 0);
                for (const table::CellRangeAddress& a : found->getRangeAddresses())
                    for (sal_Int32 i = std::max(a.StartRow, base.StartRow); i <= a.EndRow && i - base.StartRow < rows; ++i)
                        for (sal_Int32 j = std::max(a.StartColumn, base.StartColumn);
                             j <= a.EndColumn && j - base.StartColumn < columns; ++j)
                            formula[static_cast<std::size_t>(i - base.StartRow) * columns + (j - base.StartColumn)] = 1;
            }
        }
        for (sal_Int32 i = 0; i < cells.getLength() && i < rows; ++i) {
            const Sequence<Any>& row = cells[i];
            for (sal_Int32 j = 0; j < row.getLength() && j < columns; ++j) {
                const std::size_t at = static_cast<std::size_t>(i) * columns + j;
                CellValue& v = values[at];
                double d = 0;
                OUString s;
                if (row[j] >>= d) {
                    v = CellValue::of(d);
                } else if ((row[j] >>= s) && !s.isEmpty()) {
                    v = CellValue::of_text(from_ou(s));
                } else if (!formula[at]) {
                    // An empty cell.
                } else if (row[j].hasValue() && r->getCellByPosition(j, i)->getType() != table::CellContentType_EMPTY) {
                    // A formula whose result is an empty text.
                    v = CellValue::of_text(std::string());
                } else {
                    // Empty cells and cells holding an error come back without a value.
                    Reference<table::XCell> cell = r->getCellByPosition(j, i);
                    sal_Int32 err = cell->getError();
                    if (err != 0) {
                        v.kind = CellValue::Error;
                        v.error = impl_->calls_basic(b, from_ou(cell->getFormula())) ? kErrorMacroNotRun
                                                                                    : error_value_of_calc_error(err);
                    }
                }
            }
        }
        return true;
    });
}

bool CalcSession::write(const std::string& path, const std::string& sheet, const std::string& range,
                        const std::vector<CellValue>& values) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, true, calc_mode_);
        if (!b) return false;
        std::int32_t rows = 0, cols = 0;
        Reference<table::XCellRange> r = impl_->range(b, sheet, range, &rows, &cols);
        if (!r.is()) return false;
        const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
        if (values.size() != 1 && values.size() != n) return false;
        Sequence<Sequence<Any>> cells(rows);
        auto* out = cells.getArray();
        for (std::int32_t i = 0; i < rows; ++i) {
            Sequence<Any> row(cols);
            auto* o = row.getArray();
            for (std::int32_t j = 0; j < cols; ++j) {
                const CellValue& v = values.size() == 1 ? values[0] : values[static_cast<std::size_t>(i) * cols + j];
                switch (v.kind) {
                case CellValue::Number: o[j] <<= v.number; break;
                case CellValue::Text: o[j] <<= to_ou(v.text); break;
                case CellValue::Empty: o[j] <<= OUString(); break;
                case CellValue::Error: return false;
                }
            }
            out[i] = row;
        }
        Reference<sheet::XCellRangeData> data(r, UNO_QUERY_THROW);
        data->setDataArray(cells);
        return true;
    });
}

bool CalcSession::read_formulas(const std::string& path, const std::string& sheet,
                                const std::string& range, std::vector<std::string>& formulas,
                                std::int32_t first_row, std::int32_t row_count) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, true, calc_mode_);
        if (!b) return false;
        std::int32_t rows = 0, columns = 0;
        Reference<table::XCellRange> r = impl_->range(b, sheet, range, &rows, &columns);
        if (!r.is() || !Impl::rows_of(r, rows, columns, first_row, row_count)) return false;
        Reference<sheet::XCellRangeFormula> f(r, UNO_QUERY_THROW);
        Sequence<Sequence<OUString>> all = f->getFormulaArray();
        formulas.clear();
        for (const auto& row : all)
            for (const OUString& s : row) formulas.push_back(from_ou(s));
        return true;
    });
}

bool CalcSession::write_formulas(const std::string& path, const std::string& sheet,
                                 const std::string& range, const std::vector<std::string>& formulas) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, true, calc_mode_);
        if (!b) return false;
        std::int32_t rows = 0, cols = 0;
        Reference<table::XCellRange> r = impl_->range(b, sheet, range, &rows, &cols);
        if (!r.is()) return false;
        const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
        if (formulas.size() != 1 && formulas.size() != n) return false;
        Sequence<Sequence<OUString>> all(rows);
        for (std::int32_t i = 0; i < rows; ++i) {
            Sequence<OUString> row(cols);
            for (std::int32_t j = 0; j < cols; ++j)
                row.getArray()[j] = to_ou(formulas.size() == 1 ? formulas[0] : formulas[static_cast<std::size_t>(i) * cols + j]);
            all.getArray()[i] = row;
        }
        Reference<sheet::XCellRangeFormula> f(r, UNO_QUERY_THROW);
        f->setFormulaArray(all);
        return true;
    });
}

bool CalcSession::write_array_formula(const std::string& path, const std::string& sheet,
                                      const std::string& range, const std::string& formula) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, true, calc_mode_);
        if (!b) return false;
        Reference<table::XCellRange> r = impl_->range(b, sheet, range);
        if (!r.is()) return false;
        Reference<sheet::XArrayFormulaRange> a(r, UNO_QUERY_THROW);
        a->setArrayFormula(to_ou(formula));
        return true;
    });
}

bool CalcSession::range_names(const std::string& path, std::vector<std::string>& names) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, true, calc_mode_);
        if (!b) return false;
        Reference<beans::XPropertySet> dp(b->doc, UNO_QUERY_THROW);
        Reference<container::XNameAccess> all;
        dp->getPropertyValue("NamedRanges") >>= all;
        names.clear();
        if (all.is())
            for (const OUString& n : all->getElementNames()) names.push_back(from_ou(n));
        return true;
    });
}

namespace {

// "A".."Z", "AA".. for a column index from 0.
std::string column_letters(sal_Int32 column) {
    std::string s;
    for (sal_Int32 c = column + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), char('A' + (c - 1) % 26));
    return s;
}

// A sheet name as a reference writes it: between apostrophes (doubled inside) unless it is a
// plain word.
std::string quoted_sheet(const std::string& sheet) {
    bool plain = !sheet.empty() && !std::isdigit(static_cast<unsigned char>(sheet[0]));
    for (char ch : sheet) plain = plain && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.');
    if (plain) return sheet;
    std::string q = "'";
    for (char ch : sheet) {
        q += ch;
        if (ch == '\'') q += '\'';
    }
    return q + "'";
}

}  // namespace

bool CalcSession::named_ranges(const std::string& path, std::vector<NamedRangeInfo>& out) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, true, calc_mode_);
        if (!b) return false;
        out.clear();
        Reference<container::XIndexAccess> sheets(b->sheets, UNO_QUERY_THROW);
        std::vector<std::string> sheet_names;
        for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
            Reference<container::XNamed> named(sheets->getByIndex(i), UNO_QUERY_THROW);
            sheet_names.push_back(from_ou(named->getName()));
        }
        auto add = [&](const Reference<container::XNameAccess>& names, const std::string& prefix) {
            if (!names.is()) return;
            for (const OUString& n : names->getElementNames()) {
                Reference<sheet::XCellRangeReferrer> referrer(names->getByName(n), UNO_QUERY);
                if (!referrer.is()) continue;
                Reference<table::XCellRange> cells;
                try {
                    cells = referrer->getReferredCells();
                } catch (const uno::RuntimeException&) {
                    continue;
                }
                Reference<sheet::XCellRangeAddressable> addressable(cells, UNO_QUERY);
                if (!addressable.is()) continue;  // a constant, a formula, several areas
                const table::CellRangeAddress a = addressable->getRangeAddress();
                if (a.Sheet < 0 || static_cast<std::size_t>(a.Sheet) >= sheet_names.size()) continue;
                NamedRangeInfo info;
                info.name = prefix + from_ou(n);
                info.rows = a.EndRow - a.StartRow + 1;
                info.columns = a.EndColumn - a.StartColumn + 1;
                info.count = info.rows * info.columns;
                const std::string first = "$" + column_letters(a.StartColumn) + "$" + std::to_string(a.StartRow + 1);
                info.refers_to = "=" + quoted_sheet(sheet_names[static_cast<std::size_t>(a.Sheet)]) + "!" + first;
                if (info.count > 1)
                    info.refers_to +=
                        ":$" + column_letters(a.EndColumn) + "$" + std::to_string(a.EndRow + 1);
                Reference<sheet::XCellRangesQuery> query(cells, UNO_QUERY);
                if (query.is()) {
                    Reference<sheet::XSheetCellRanges> formulas =
                        query->queryContentCells(sheet::CellFlags::FORMULA);
                    info.has_formula = formulas.is() && formulas->getRangeAddresses().hasElements();
                }
                out.push_back(std::move(info));
            }
        };
        Reference<beans::XPropertySet> doc_properties(b->doc, UNO_QUERY_THROW);
        Reference<container::XNameAccess> global;
        doc_properties->getPropertyValue("NamedRanges") >>= global;
        add(global, "");
        for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
            Reference<beans::XPropertySet> sheet_properties(sheets->getByIndex(i), UNO_QUERY);
            if (!sheet_properties.is()) continue;
            Reference<container::XNameAccess> local;
            try {
                sheet_properties->getPropertyValue("NamedRanges") >>= local;
            } catch (const beans::UnknownPropertyException&) {
                continue;
            }
            add(local, quoted_sheet(sheet_names[static_cast<std::size_t>(i)]) + "!");
        }
        return true;
    });
}

bool CalcSession::activate(const std::string& path, const std::string& range) {
    return impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, true, calc_mode_);
        if (!b) return false;
        Reference<table::XCellRange> r = impl_->range(b, "", range);
        if (!r.is()) return false;
        Reference<frame::XModel> m(b->doc, UNO_QUERY_THROW);
        Reference<frame::XController> c = m->getCurrentController();
        if (!c.is()) return false;
        Reference<frame::XFrame> f = c->getFrame();
        if (f.is()) f->activate();
        Reference<sheet::XSpreadsheetView> view(c, UNO_QUERY);
        Reference<sheet::XCellRangeAddressable> a(r, UNO_QUERY_THROW);
        if (view.is()) {
            Reference<container::XIndexAccess> ia(b->sheets, UNO_QUERY_THROW);
            Reference<sheet::XSpreadsheet> s;
            ia->getByIndex(a->getRangeAddress().Sheet) >>= s;
            if (s.is()) view->setActiveSheet(s);
        }
        Reference<view::XSelectionSupplier> sel(c, UNO_QUERY_THROW);
        return sel->select(Any(r));
    });
}

bool CalcSession::show(const std::string& path, const std::string& range, const std::string& display,
                       const std::string& xauthority, std::string& error) {
    // The range as the relay's own Calc finds it (a name, "Sheet!B2:D4", or a cell of the
    // active sheet): its sheet and cells are then shown in the visible office.
    table::CellRangeAddress where{};
    const bool found = impl_->guarded(path, [&]() -> bool {
        Impl::Workbook* b = impl_->book(path, true, calc_mode_);
        if (!b) return false;
        Reference<table::XCellRange> r = impl_->range(b, "", range);
        if (!r.is()) return false;
        Reference<sheet::XCellRangeAddressable> a(r, UNO_QUERY_THROW);
        where = a->getRangeAddress();
        return true;
    });
    if (!found) {
        error = "The range " + range + " was not found in " + path + ".";
        return false;
    }
    // A second office cannot open the file the relay's Calc holds: it shows a copy of the
    // workbook as the link sees it now, under the workbook's own name in a folder of its own.
    std::string shown = path;
    if (impl_->options.attach.empty()) {
        const std::string folder = (impl_->options.profile_dir.empty() ? std::string("/tmp/jov-sheetview-") +
                                                                          std::to_string(getuid())
                                                                    : impl_->options.profile_dir + "-view") +
                                   "-files";
        ::mkdir(folder.c_str(), 0700);
        shown = folder + "/" + base_name(path);
        if (!save_copy(path, shown)) {
            error = "The workbook " + path + " could not be copied to be shown.";
            return false;
        }
    }
    for (int attempt = 0;; ++attempt) {
        if (!impl_->start_viewer(display, xauthority, error)) return false;
        if (impl_->show_in_viewer(shown, range, where, error)) return true;
        // The bridge to an office that started itself again: once more through the new one.
        if (attempt > 0 || error.find("disposed") == std::string::npos) return false;
        impl_->viewer_desktop.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

bool CalcSession::Impl::show_in_viewer(const std::string& path, const std::string& range,
                                       const table::CellRangeAddress& where, std::string& error) {
    try {
        const OUString url = url_of(path);
        Reference<frame::XModel> model;
        Reference<container::XEnumerationAccess> comps(viewer_desktop->getComponents(), UNO_QUERY_THROW);
        Reference<container::XEnumeration> e = comps->createEnumeration();
        while (e->hasMoreElements() && !model.is()) {
            Reference<frame::XModel> m(e->nextElement(), UNO_QUERY);
            if (m.is() && m->getURL() == url) model = m;
        }
        // A copy shown before is replaced by the new one, closed once the new one is open (the
        // office ends when its last window closes).
        Reference<util::XCloseable> replaced;
        if (model.is() && options.attach.empty()) {
            replaced.set(model, UNO_QUERY);
            model.clear();
        }
        Reference<frame::XController> c;
        if (model.is()) c = model->getCurrentController();
        if (!c.is() || !c->getFrame().is() || !c->getFrame()->getContainerWindow().is()) {
            // Read-only: the user's edits of the copy would not reach the workbook. None of its
            // macros runs.
            Reference<frame::XComponentLoader> loader(viewer_desktop, UNO_QUERY_THROW);
            Sequence<beans::PropertyValue> args(2);
            args.getArray()[0] = prop("ReadOnly", Any(options.attach.empty()));
            args.getArray()[1] = prop("MacroExecutionMode", Any(document::MacroExecMode::NEVER_EXECUTE));
            model.set(loader->loadComponentFromURL(url, "_blank", 0, args), UNO_QUERY);
            c.clear();
            if (model.is()) c = model->getCurrentController();
        }
        if (replaced.is()) replaced->close(true);
        Reference<sheet::XSpreadsheetDocument> doc(model, UNO_QUERY);
        if (!doc.is() || !c.is()) {
            error = "The spreadsheet program could not open " + path + ".";
            return false;
        }
        Reference<container::XIndexAccess> sheets(doc->getSheets(), UNO_QUERY_THROW);
        if (where.Sheet < 0 || where.Sheet >= sheets->getCount()) {
            error = "The range " + range + " was not found in " + path + ".";
            return false;
        }
        Reference<sheet::XSpreadsheet> sheet;
        sheets->getByIndex(where.Sheet) >>= sheet;
        Reference<table::XCellRange> cells(sheet, UNO_QUERY_THROW);
        Reference<table::XCellRange> shown =
            cells->getCellRangeByPosition(where.StartColumn, where.StartRow, where.EndColumn, where.EndRow);
        Reference<sheet::XSpreadsheetView> view(c, UNO_QUERY);
        if (view.is()) view->setActiveSheet(sheet);
        Reference<view::XSelectionSupplier> selection(c, UNO_QUERY_THROW);
        selection->select(Any(shown));
        Reference<frame::XFrame> f = c->getFrame();
        f->activate();
        Reference<awt::XWindow> window = f->getContainerWindow();
        window->setVisible(true);
        Reference<awt::XTopWindow> top(window, UNO_QUERY);
        if (top.is()) top->toFront();
        return true;
    } catch (const uno::Exception& e) {
        error = "The spreadsheet program could not show " + path + ": " + from_ou(e.Message);
        return false;
    }
}

bool CalcSession::calculate_all() {
    return impl_->guarded("", [&]() -> bool {
        for (auto& b : impl_->books) {
            Reference<sheet::XCalculatable> c(b->doc, UNO_QUERY_THROW);
            c->calculateAll();
        }
        return true;
    });
}

void CalcSession::set_calc_mode(std::int32_t mode) {
    calc_mode_ = mode == 1 ? 1 : 3;
    impl_->calc_mode = calc_mode_;
    try {
        for (auto& b : impl_->books) {
            Reference<sheet::XCalculatable> c(b->doc, UNO_QUERY);
            if (c.is()) c->enableAutomaticCalculation(calc_mode_ != 1);
        }
    } catch (const uno::Exception&) {
    }
}

void CalcSession::set_screen_updating(bool on) {
    if (on == screen_updating_) return;
    screen_updating_ = on;
    try {
        for (auto& b : impl_->books) {
            Reference<frame::XModel> m(b->doc, UNO_QUERY);
            if (!m.is()) continue;
            if (on) {
                while (m->hasControllersLocked()) m->unlockControllers();
            } else {
                m->lockControllers();
            }
        }
    } catch (const uno::Exception&) {
    }
}

void CalcSession::set_status_text(const std::string& text) {
    status_text_ = text;
    try {
        for (auto& b : impl_->books) {
            Reference<frame::XModel> m(b->doc, UNO_QUERY);
            Reference<frame::XController> c = m.is() ? m->getCurrentController() : nullptr;
            Reference<task::XStatusIndicatorFactory> f(c.is() ? c->getFrame() : nullptr, UNO_QUERY);
            if (!f.is()) continue;
            Reference<task::XStatusIndicator> ind = f->createStatusIndicator();
            if (text.empty()) ind->end(); else ind->start(to_ou(text), 0);
        }
    } catch (const uno::Exception&) {
    }
}

bool CalcSession::run_macro(const std::string& path, const std::string& name_in,
                            const std::vector<CellValue>& args, CellValue& result, std::string& error) {
    try {
        std::string book = path;
        std::string name = name_in;
        // A workbook's path may hold '!'; a macro's name never does.
        auto bang = name.rfind('!');
        if (bang != std::string::npos) {
            if (book.empty()) book = name.substr(0, bang);
            name = name.substr(bang + 1);
        }
        Impl::Workbook* b = nullptr;
        if (!book.empty()) b = impl_->book(book, true, calc_mode_);
        else if (!impl_->books.empty()) b = impl_->books.back().get();
        if (!b) { error = "The workbook of the macro is not open."; return false; }

        // Library.Module.Name; a shorter name is looked for in the workbook's Basic modules.
        std::string uri_name = name;
        int dots = static_cast<int>(std::count(name.begin(), name.end(), '.'));
        if (dots < 2) {
            std::string found;
            std::string proc = dots == 1 ? name.substr(name.find('.') + 1) : name;
            std::string module_wanted = dots == 1 ? name.substr(0, name.find('.')) : "";
            for (const Impl::BasicModule& m : impl_->basic_modules(b)) {
                if (!module_wanted.empty() && !iequal(from_ou(m.module), module_wanted)) continue;
                std::string code = lower(m.source);
                std::string p = lower(proc);
                if (code.find("sub " + p) != std::string::npos || code.find("function " + p) != std::string::npos) {
                    found = from_ou(m.library) + "." + from_ou(m.module) + "." + proc;
                    break;
                }
            }
            if (found.empty()) { error = "The macro " + name_in + " was not found."; return false; }
            uri_name = found;
        }
        // The workbook was loaded with its macros off; the program asks for this one after the
        // user allowed it, so they run for this call only. A workbook of the user's own Calc
        // gets its own mode back.
        struct MacrosBack {
            Reference<sheet::XSpreadsheetDocument> doc;
            sal_Int16 mode = document::MacroExecMode::NEVER_EXECUTE;
            ~MacrosBack() {
                try {
                    Impl::set_macro_mode(doc, mode);
                } catch (const uno::Exception&) {
                    // A workbook closed by its own macro has no mode left to set.
                }
            }
        } macros_back{b->doc};
        macros_back.mode = Impl::set_macro_mode(b->doc, document::MacroExecMode::ALWAYS_EXECUTE_NO_WARN);
        Reference<script::provider::XScriptProviderSupplier> sup(b->doc, UNO_QUERY_THROW);
        Reference<script::provider::XScript> script = sup->getScriptProvider()->getScript(
            to_ou("vnd.sun.star.script:" + uri_name + "?language=Basic&location=document"));
        Sequence<Any> in(static_cast<sal_Int32>(args.size()));
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i].kind == CellValue::Text) in.getArray()[i] <<= to_ou(args[i].text);
            else in.getArray()[i] <<= args[i].number;
        }
        Sequence<sal_Int16> out_index;
        Sequence<Any> out;
        Any r = script->invoke(in, out_index, out);
        double d = 0;
        OUString s;
        bool flag = false;
        if (r >>= d) result = CellValue::of(d);
        else if (r >>= s) result = CellValue::of_text(from_ou(s));
        else if (r >>= flag) result = CellValue::of(flag ? 1.0 : 0.0);
        else result = CellValue{};
        impl_->clear_range_caches();
        return true;
    } catch (const uno::Exception& e) {
        error = from_ou(e.Message);
        if (error.empty()) error = "The macro " + name_in + " could not be run.";
        return false;
    }
}

}  // namespace jov::sheetrelay
