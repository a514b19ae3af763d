// The jov program run as a user runs it: "jov /DA model.jov out.log" in a fresh folder, the
// shipped examples to their logs, and every failure to its exit status and message.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/platform/temp_folder.h"

namespace jov {
namespace {

using testing::TempFolder;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// How a test starts the program: which program file, where standard output goes and which
// profile it reads (the environment's when empty).
struct Start {
    std::string program = std::string(JOV_BINARY_DIR) + "/app/jov";
    std::string standard_output;  // "": the file .stdout in the folder
    std::string profile;
    std::string working_folder;  // "": the test's folder
};

// Starts the program with the arguments in `folder`; standard output and error go to the files
// .stdout and .stderr there. Returns the child's process id.
pid_t start_jov(const std::string& folder, const std::vector<std::string>& arguments,
                const Start& how = {}) {
    const std::string out_file =
        how.standard_output.empty() ? path_join(folder, ".stdout") : how.standard_output;
    const std::string err_file = path_join(folder, ".stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string& cwd = how.working_folder.empty() ? folder : how.working_folder;
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!how.profile.empty()) setenv("JOV_PROFILE", how.profile.c_str(), 1);
        // A machine without a display, as in CI: batch mode must not need one.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(how.program.c_str()));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(how.program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for a started program and collects its exit status and output.
Outcome finish_jov(pid_t pid, const std::string& folder) {
    Outcome o;
    int raw = 0;
    if (pid > 0 && waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) o.status = WEXITSTATUS(raw);
    read_whole_file(path_join(folder, ".stdout"), o.out);
    read_whole_file(path_join(folder, ".stderr"), o.err);
    return o;
}

// Runs the built program with the arguments in `folder`; standard output and error are kept.
Outcome run_jov(const std::string& folder, const std::vector<std::string>& arguments,
                const Start& how = {}) {
    return finish_jov(start_jov(folder, arguments, how), folder);
}

std::string read_file(const std::string& path) {
    std::string text;
    read_whole_file(path, text);
    return text;
}

void copy_example(const std::string& name, const std::string& to) {
    std::filesystem::copy_file(std::string(JOV_SOURCE_DIR) + "/examples/" + name, to,
                               std::filesystem::copy_options::overwrite_existing);
}

void write_text(const std::string& path, const std::string& text) {
    ASSERT_EQ(write_file_atomic(path, text), 0) << path;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The three numbers of the percentile line that follows "label" (e.g. "EV: 13.7").
std::vector<double> percentiles_after(const std::string& log, const std::string& label) {
    const std::string head = "\r\nPercentiles:\r\n10th,\t50th,\t90th\r\n";
    const std::size_t at = log.find(label + head);
    if (at == std::string::npos) return {};
    const char* p = log.c_str() + at + label.size() + head.size();
    std::vector<double> values;
    for (int k = 0; k < 3; ++k) {
        char* end = nullptr;
        values.push_back(std::strtod(p, &end));
        if (end == p) return {};
        p = end;
        while (*p == ',' || *p == '\t') ++p;
    }
    return values;
}

struct ExampleCase {
    const char* file;
    std::vector<std::string> summary;  // lines of the run summary
    std::string ev_label;
    std::vector<double> ev_percentiles;
    std::string ce_label;  // empty: no certain-equivalent profile
    std::vector<double> ce_percentiles;
};

TEST(BatchTest, ExamplesRunToTheirLogs) {
    const ExampleCase cases[] = {
        {"launch.jov",
         {"\r\nExpected value = 13.7\r\n"},
         "EV: 13.7",
         {-62.1, -62.1, 127.4},
         "",
         {}},
        {"drill.jov", {"\r\nExpected value = 20.0\r\n"}, "EV: 20.0", {-70.0, -70.0, 200.0}, "", {}},
        // Risk averse: the expected value follows "high", the certain equivalent "low".
        {"bid.jov",
         {"\r\nExpected value = 150.0\r\n", "Certain equivalent = 98.8\r\n"},
         "EV: 150.0",
         {0.0, 0.0, 500.0},
         "EV: 98.8",
         {0.0, 150.0, 150.0}},
    };
    for (const ExampleCase& c : cases) {
        SCOPED_TRACE(c.file);
        TempFolder folder;
        copy_example(c.file, folder.file(c.file));
        const Outcome o = run_jov(folder.path(), {"/DA", c.file, "out.log"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        const std::string log = read_file(folder.file("out.log"));
        EXPECT_EQ(o.out, log);  // standard output carries the same log
        EXPECT_TRUE(contains(
            log, std::string("Beginning batch run, command line: /DA ") + c.file + " out.log\r\n"))
            << log;
        EXPECT_TRUE(contains(log, "Compiling: program for batch run\r\n")) << log;
        EXPECT_TRUE(contains(log, "Analyzing ... Fast sequence evaluation\r\n")) << log;
        EXPECT_TRUE(contains(log, "Elapsed time: ")) << log;
        for (const std::string& line : c.summary) EXPECT_TRUE(contains(log, line)) << line << log;

        const std::vector<double> ev = percentiles_after(log, c.ev_label);
        ASSERT_EQ(ev.size(), 3u) << log;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ev[k], c.ev_percentiles[k], 0.051) << k;
        if (c.ce_label.empty()) {
            EXPECT_FALSE(contains(log, "Certain equivalent")) << log;
        } else {
            const std::vector<double> ce = percentiles_after(log, c.ce_label);
            ASSERT_EQ(ce.size(), 3u) << log;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(ce[k], c.ce_percentiles[k], 0.051) << k;
        }
        // Nothing else is written: no default log name, no "JOV.LOG" without the switch.
        EXPECT_FALSE(file_exists(folder.file("OUTPUT.LOG")));
        EXPECT_FALSE(file_exists(folder.file("JOV.LOG")));
    }
}

TEST(BatchTest, NamedDistributionsUseTheMomentLibrary) {
    TempFolder folder;
    // Three branches by moment matching: 100 and 100 -+ sqrt(3) x 20, with 1/6, 2/3, 1/6.
    write_text(folder.file("normal.jov"),
               "chance C.{3} = normal(100, 20);\nsequence:\ngamble on C then get C\n");
    const Outcome o = run_jov(folder.path(), {"/DA", "normal.jov", "out.log"});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string log = read_file(folder.file("out.log"));
    EXPECT_TRUE(contains(log, "\r\nExpected value = 100.0\r\n")) << log;
    const std::vector<double> p = percentiles_after(log, "EV: 100.0");
    ASSERT_EQ(p.size(), 3u) << log;
    EXPECT_NEAR(p[0], 100.0 - 34.641, 0.051);
    EXPECT_NEAR(p[1], 100.0, 0.051);
    EXPECT_NEAR(p[2], 100.0 + 34.641, 0.051);
}

TEST(BatchTest, LogSwitchWritesAPlainJovLog) {
    TempFolder folder;
    copy_example("drill.jov", folder.file("drill.jov"));
    const Outcome o = run_jov(folder.path(), {"/DA", "drill.jov", "/LOG"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(file_exists(folder.file("LOG")));
    const std::string log = read_file(folder.file("JOV.LOG"));
    // Without time stamps, and with an elapsed time of 0, the file is the same on every run.
    EXPECT_TRUE(contains(log, "\r\nBeginning batch run, command line: /DA drill.jov /LOG\r\n"))
        << log;
    EXPECT_FALSE(contains(log, "  Beginning")) << log;  // no "hh:mm:ss  " stamp
    EXPECT_FALSE(contains(log, "Built ")) << log;       // no session banner
    EXPECT_TRUE(contains(
        log, "\r\nAnalyzing ... Fast sequence evaluation\r\nComplete\r\nElapsed time: 0.000s\r\n"))
        << log;
    EXPECT_TRUE(
        contains(log,
                 "\r\nExpected value = 20.0\r\nEV: 20.0\r\nPercentiles:\r\n10th,\t50th,\t90th\r\n"
                 "-70.0,\t-70.0,\t200.0\r\n"))
        << log;
}

TEST(BatchTest, SwitchesAndPathsAreTakenAsWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* program;  // file to place in the folder (relative), or null
    };
    const Case cases[] = {
        {"lower-case switch and extension", {"/da", "drill.jov"}, "drill.jov"},
        {"dash switch, .TMP program", {"-DA", "DRILL.TMP"}, "DRILL.TMP"},
        {"mixed-case path through a folder named data",
         {"/DA", "Data/Models/Drill.Jov", "Run.log"},
         "Data/Models/Drill.Jov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string target = folder.file(c.program);
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        copy_example("drill.jov", target);
        const Outcome o = run_jov(folder.path(), c.arguments);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(contains(o.out, "\r\nExpected value = 20.0\r\n")) << o.out;
        if (c.arguments.size() == 3) {
            EXPECT_EQ(read_file(folder.file(c.arguments[2])), o.out);
        }
    }
}

TEST(BatchTest, FailuresExitNonZeroWithTheirMessage) {
    struct Case {
        const char* name;
        const char* program;  // text of model.jov, or null for no file
        std::vector<std::string> log_lines;
    };
    const Case cases[] = {
        {"missing file",
         nullptr,
         {"\r\n*** ERROR *** File error: model.jov; Error number: 2\r\n",
          "Unable to load model.jov for batch run.\r\n"}},
        {"compile error",
         "chance C.{a, b} = {0.5;\nsequence: gamble on C then get 1\n",
         {"\r\n*** ERROR *** Expected right brace.\r\n",
          "Error running analysis in batch mode.\r\n"}},
        {"no sequence",
         "chance C.{a, b} = {0.5};\n",
         {"\r\n*** ERROR *** The program has no sequence to analyze.\r\n",
          "Error running analysis in batch mode.\r\n"}},
        {"run-time error",
         "chance C.{a, b} = {0.5};\nvalue D given C = 0, 1;\nvalue V = @ln(D);\n"
         "sequence:\ngamble on C then get V\n",
         {"\r\n*** ERROR *** log: argument singularity\r\n",
          "Error running analysis in batch mode.\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        if (c.program) write_text(folder.file("model.jov"), c.program);
        const Outcome o = run_jov(folder.path(), {"/DA", "model.jov", "out.log"});
        EXPECT_EQ(o.status, 1);
        const std::string log = read_file(folder.file("out.log"));
        for (const std::string& line : c.log_lines) {
            EXPECT_TRUE(contains(log, line)) << line << log;
            // Standard error names the failure too, without the log's decoration.
            std::string bare = line;
            for (const char* decoration : {"\r\n*** ERROR *** ", "\r\n"})
                if (bare.rfind(decoration, 0) == 0) bare.erase(0, std::string(decoration).size());
            if (bare.size() >= 2 && bare.compare(bare.size() - 2, 2, "\r\n") == 0)
                bare.resize(bare.size() - 2);
            EXPECT_TRUE(contains(o.err, bare + "\n")) << bare << "\n" << o.err;
        }
        EXPECT_FALSE(contains(log, "Expected value =")) << log;
    }
}

TEST(BatchTest, ARunErrorLogsTheEventStatesRightAfterTheError) {
    TempFolder folder;
    // The first path to fail: D at go, N at its first state, C at b (@ddb's period 7 is beyond
    // the life of 5). Z is in no node of the sequence.
    write_text(folder.file("model.jov"),
               "decision D.{go, stay};\n"
               "chance Z.{p, q} = {0.5};\n"
               "chance N.{3} = {0.2, 0.3};\n"
               "chance C.{a, b} = {0.5};\n"
               "value P given C = 5, 7;\n"
               "value Y given D = @ddb(1000, 100, 5, P), 0;\n"
               "sequence:\n"
               "decide on D then gamble on N then gamble on C then get Y\n");
    const Outcome o = run_jov(folder.path(), {"/DA", "model.jov", "/LOG"});
    EXPECT_EQ(o.status, 1);
    const std::string log = read_file(folder.file("JOV.LOG"));
    const std::size_t error = log.find("\r\n*** ERROR *** @ddb");
    ASSERT_NE(error, std::string::npos) << log;
    const std::size_t after = log.find("\r\n", error + 2);
    ASSERT_NE(after, std::string::npos) << log;
    // From the last defined event on: a command program that sets the states again.
    EXPECT_EQ(log.substr(after + 2),
              "\r\nEvent states:\r\n\tset C.b;\r\n\tset N.s1;\r\n\tset Z.(inactive);\r\n"
              "\tset D.go;\r\nError running analysis in batch mode.\r\n");

    // A compile error and a program that cannot be loaded have no run to report on.
    write_text(folder.file("model.jov"),
               "chance C.{a, b} = {0.5;\nsequence: gamble on C then get 1\n");
    for (const char* program : {"model.jov", "missing.jov"}) {
        const Outcome failed = run_jov(folder.path(), {"/DA", program, "/LOG"});
        EXPECT_EQ(failed.status, 1) << program;
        const std::string failed_log = read_file(folder.file("JOV.LOG"));
        EXPECT_TRUE(contains(failed_log, "*** ERROR *** ")) << failed_log;
        EXPECT_FALSE(contains(failed_log, "Event states:")) << failed_log;
    }
}

TEST(BatchTest, DisplayPrintsWithTheWorkspaceDecimalPlaces) {
    TempFolder folder;
    // A new workspace shows 1 decimal place: display pads to 11 characters.
    write_text(folder.file("model.jov"),
               "chance C.{a, b} = {0.5};\nvalue P given C = 5, 7.26;\nvalue Y = P + display(P);\n"
               "sequence:\ngamble on C then get Y\n");
    const Outcome o = run_jov(folder.path(), {"/DA", "model.jov", "/LOG"});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string log = read_file(folder.file("JOV.LOG"));
    // Both paths display their P while the tree is rolled back, a first.
    EXPECT_TRUE(contains(
        log, "\r\nAnalyzing ... Fast sequence evaluation\r\n000000005.0000000007.3Complete\r\n"))
        << log;
    EXPECT_TRUE(contains(log, "\r\nExpected value = 6.1\r\n")) << log;  // (5 + 7.26) / 2
}

// A fault tree's program has no sequence: its top event is the one value nothing refers to, so
// batch mode runs it as the final output, as the get/pay dialog would take it without showing
// itself, and logs its probability, P(top) = (1 - (1-a)(1-b)) (1 - (1-c)(1-d)) for TOP =
// AND(OR(A,B), OR(C,D)). A program that offers two outputs still has nothing to analyze.
TEST(BatchTest, AFaultTreeProgramRunsItsTopEvent) {
    const double cases[][4] = {{0.1, 0.2, 0.3, 0.4}, {0.5, 0.6, 0.7, 0.2}, {0.05, 0.05, 0.9, 0.9}};
    for (const auto& p : cases) {
        const double top = (1 - (1 - p[0]) * (1 - p[1])) * (1 - (1 - p[2]) * (1 - p[3]));
        char expected[64];
        std::snprintf(expected, sizeof expected, "\r\nExpected value = %.1f\r\n", top);
        SCOPED_TRACE(expected);
        TempFolder folder;
        char text[512];
        std::snprintf(text, sizeof text,
                      "binary A = %g;\nbinary B = %g;\nbinary C = %g;\nbinary D = %g;\n"
                      "binary G1 = or(A,B);\nbinary G2 = or(C,D);\nbinary TOP = and(G1,G2);\n",
                      p[0], p[1], p[2], p[3]);
        write_text(folder.file("tree.jov"), text);
        const Outcome o = run_jov(folder.path(), {"/DA", "tree.jov", "/LOG"});
        EXPECT_EQ(o.status, 0) << o.err;
        const std::string log = read_file(folder.file("JOV.LOG"));
        EXPECT_TRUE(contains(log, expected)) << log;
        EXPECT_FALSE(contains(log, "no sequence to analyze")) << log;
    }

    TempFolder folder;
    write_text(folder.file("two.jov"), "binary X = 0.1;\nbinary Y = 0.2;\n");
    const Outcome o = run_jov(folder.path(), {"/DA", "two.jov", "/LOG"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(read_file(folder.file("JOV.LOG")), "The program has no sequence to analyze."));
}

// A fault tree whose gates share events along many paths: a ladder of 40 events, gate a_i =
// and(s_i, s_i+1), every gate under the top. The compile conditions on every event in one term
// (it ran out of its memory budget before the terms were kept once each); the run gives the
// exact probability, here against a walk along the ladder (no two neighbours both true), scaled
// so that the logged digits show it to 1e-10.
TEST(BatchTest, AFaultTreeWhoseGatesShareEventsAlongManyPathsRunsExactly) {
    const int n = 40;
    auto p = [](int i) { return 0.05 + 0.05 * (i % 9); };
    std::string text;
    char line[128];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "binary S%d = %.2f;\n", i, p(i));
        text += line;
    }
    std::string top = "binary TOP = or(";
    for (int i = 0; i + 1 < n; ++i) {
        std::snprintf(line, sizeof line, "binary A%d = and(S%d, S%d);\n", i, i, i + 1);
        text += line;
        top += (i ? ", A" : "A") + std::to_string(i);
    }
    text += top + ");\nvalue SCALED = TOP * 1000000000;\nsequence:\n  get SCALED\n";
    double q0 = 1.0 - p(0), q1 = p(0);  // no two neighbours true so far; the last false, true
    for (int i = 1; i < n; ++i) {
        const double next0 = (q0 + q1) * (1.0 - p(i));
        q1 = q0 * p(i);
        q0 = next0;
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, "\r\nExpected value = %.1f\r\n", (1.0 - (q0 + q1)) * 1e9);
    TempFolder folder;
    write_text(folder.file("ladder.jov"), text);
    const Outcome o = run_jov(folder.path(), {"/DA", "ladder.jov", "/LOG"});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string log = read_file(folder.file("JOV.LOG"));
    EXPECT_TRUE(contains(log, expected)) << expected << log;
}

TEST(BatchTest, MacSwitchStartsMacCompatibilityMode) {
    TempFolder folder;
    copy_example("drill.jov", folder.file("drill.jov"));
    const std::string banner_end = " (64-bit) (Mac compatibility mode)\r\n\r\n";
    // In the place of the log name the switch is the switch: the log goes to standard output.
    for (const char* mac : {"/MAC", "-mac"}) {
        const Outcome o = run_jov(folder.path(), {"/DA", "drill.jov", mac});
        EXPECT_EQ(o.status, 0) << mac << o.err;
        EXPECT_EQ(o.err, "") << mac;
        EXPECT_TRUE(contains(o.out, banner_end)) << mac << o.out;
        EXPECT_TRUE(contains(o.out, "\r\nExpected value = 20.0\r\n")) << mac << o.out;
    }
    const Outcome plain = run_jov(folder.path(), {"/DA", "drill.jov"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(contains(plain.out, " (64-bit)\r\n")) << plain.out;
    EXPECT_FALSE(contains(plain.out, "Mac compatibility")) << plain.out;
}

TEST(BatchTest, CompileErrorsNameTheirLineAndColumnOnStandardError) {
    TempFolder folder;
    write_text(folder.file("model.jov"),
               "decision D.{a, b};\nchance C.{x, y} = {0.5;\nsequence: gamble on C then get 1\n");
    const Outcome o = run_jov(folder.path(), {"/DA", "model.jov", "out.log"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err, "model.jov:2:23: Expected right brace.\n")) << o.err;
    // A run-time error has no place in the program text.
    write_text(folder.file("model.jov"),
               "chance C.{a, b} = {0.5};\nvalue D given C = 0, 1;\nvalue V = @ln(D);\n"
               "sequence:\ngamble on C then get V\n");
    const Outcome r = run_jov(folder.path(), {"/DA", "model.jov", "out.log"});
    EXPECT_TRUE(contains(r.err, "\nlog: argument singularity\n") || r.err.rfind("log: ", 0) == 0)
        << r.err;
}

// Errors about a whole line or directive name that line, also line 1; a UTF-8 byte-order mark
// at the start of the file is no part of the program.
TEST(BatchTest, LineErrorsNameTheLineTheyAreOnOnStandardError) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string model = "chance C.{x, y} = {0.5};\nsequence: gamble on C then get 1\n";
    struct Case {
        const char* name;
        std::string program;
        std::string err;  // a line of standard error
    };
    const Case cases[] = {
        {"stray #endif on line 3",
         "decision D.{a, b};\nconst K = 1;   // comment\n#endif\n" + model,
         "model.jov:3:1: Not within \"#if\"\n"},
        {"stray #endif on line 1 after a byte-order mark", bom + "#endif\n" + model,
         "model.jov:1:1: Not within \"#if\"\n"},
        {"too long line 1", std::string(20000, ' ') + "\n" + model,
         "model.jov:1:1: Maximum line length exceeded.\n"},
        {"bad option on line 2", "const K = 1;\n#options q\n" + model,
         "model.jov:2:1: Invalid option\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_text(folder.file("model.jov"), c.program);
        const Outcome o = run_jov(folder.path(), {"/DA", "model.jov", "out.log"});
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.err, c.err)) << o.err;
    }

    TempFolder folder;
    write_text(folder.file("model.jov"), bom + model);
    const Outcome o = run_jov(folder.path(), {"/DA", "model.jov", "out.log"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(contains(read_file(folder.file("out.log")), "\r\nExpected value = 1.0\r\n"))
        << read_file(folder.file("out.log"));
}

TEST(BatchTest, RefusedCommandLinesShowTheUsage) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        bool syntax_error;  // the batch syntax message (else the plain usage)
    };
    const Case cases[] = {
        {"other extension", {"/DA", "model.txt"}, 2, true},
        {"bare extension", {"/DA", ".jov"}, 2, true},
        {"program before the switch", {"model.jov", "/DA"}, 2, true},
        {"four arguments", {"/DA", "model.jov", "out.log", "extra"}, 2, true},
        {"log switch after a log name", {"/DA", "model.jov", "out.log", "/LOG"}, 2, true},
        {"mac switch after a log name", {"/DA", "model.jov", "out.log", "/MAC"}, 2, true},
        {"switch only", {"/DA"}, 2, true},
        {"a workspace path through a folder named data", {"data/work.da"}, 2, false},
        {"switch as part of a longer word", {"/DATA", "model.jov"}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_text(folder.file("model.jov"),
                   "chance C.{a, b} = {0.5};\nsequence: gamble on C then get 1\n");
        const Outcome o = run_jov(folder.path(), c.arguments);
        EXPECT_EQ(o.status, c.status);
        EXPECT_TRUE(contains(o.err, "Usage: jov /DA INPUT.JOV [OUTPUT.LOG]\n")) << o.err;
        EXPECT_EQ(contains(o.err, "Invalid syntax in batch mode command line.\n"), c.syntax_error)
            << o.err;
        EXPECT_FALSE(file_exists(folder.file("out.log")));
    }

    // Without /DA the desktop program starts; without a display it says so and shows the
    // batch usage instead.
    TempFolder folder;
    const Outcome o = run_jov(folder.path(), {});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "Unable to open the main window: no display (DISPLAY, WAYLAND_DISPLAY and "
              "QT_QPA_PLATFORM are not set).\nUsage: jov /DA INPUT.JOV [OUTPUT.LOG]\n");
}

// Batch mode never needs the windowing system: the program that runs it does not even link Qt
// (the desktop program is a separate executable beside it).
TEST(BatchTest, TheBatchProgramLinksNoPartOfQt) {
    const std::string command = "ldd " + std::string(JOV_BINARY_DIR) + "/app/jov";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string libraries;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) libraries += buffer;
    ASSERT_EQ(pclose(pipe), 0) << libraries;
    EXPECT_TRUE(contains(libraries, "libc.so")) << libraries;
    EXPECT_FALSE(contains(libraries, "libQt")) << libraries;
    EXPECT_TRUE(file_exists(std::string(JOV_BINARY_DIR) + "/app/jov-desktop"));
}

// Only the desktop program writes its placement, layout and margins back; a batch run leaves
// the profile as it found it, without a display.
TEST(BatchTest, ABatchRunWritesNothingToTheProfile) {
    TempFolder folder;
    copy_example("drill.jov", folder.file("drill.jov"));
    const std::string profile = folder.file("Jov.ini");
    const std::string before = "[Jov]\nProjMgrWidth=100\nMargins=1,0.75\n";
    write_text(profile, before);
    Start how;
    how.profile = profile;
    const Outcome o = run_jov(folder.path(), {"/DA", "drill.jov", "out.log"}, how);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file(profile), before);
}

TEST(BatchTest, TheLogNeverOverwritesTheProgram) {
    TempFolder folder;
    copy_example("drill.jov", folder.file("drill.jov"));
    const std::string before = read_file(folder.file("drill.jov"));
    for (const char* log : {"drill.jov", "./drill.jov"}) {
        const Outcome o = run_jov(folder.path(), {"/DA", "drill.jov", log});
        EXPECT_EQ(o.status, 2) << log;
        EXPECT_TRUE(contains(o.err, std::string("The log file ") + log + " is the program file.\n"))
            << o.err;
        EXPECT_EQ(read_file(folder.file("drill.jov")), before);
    }
}

TEST(BatchTest, AnUnwritableLogFileFailsTheRun) {
    TempFolder folder;
    copy_example("drill.jov", folder.file("drill.jov"));
    const Outcome o = run_jov(folder.path(), {"/DA", "drill.jov", "no-such-folder/out.log"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err, "Unable to create the log file no-such-folder/out.log.\n"))
        << o.err;
    EXPECT_FALSE(contains(o.out, "Expected value")) << o.out;
}

// A log or an output that cannot be written whole fails the run, with the reason.
TEST(BatchTest, WriteFailuresOfTheLogOrTheOutputFailTheRun) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string standard_output;  // "": a file in the folder
        const char* message;          // on standard error; null: none expected
    };
    const Case cases[] = {
        {"log on a full device",
         {"/DA", "drill.jov", "/dev/full"},
         "",
         "Unable to write the log file /dev/full: No space left on device.\n"},
        {"standard output on a full device",
         {"/DA", "drill.jov", "out.log"},
         "/dev/full",
         "Unable to write the log to standard output: No space left on device.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        copy_example("drill.jov", folder.file("drill.jov"));
        Start how;
        how.standard_output = c.standard_output;
        const Outcome o = run_jov(folder.path(), c.arguments, how);
        EXPECT_EQ(o.status, 1) << o.err;
        if (c.message) {
            EXPECT_TRUE(contains(o.err, c.message)) << o.err;
        }
    }
    // The run itself went through: what could be written holds the whole log.
    TempFolder folder;
    copy_example("drill.jov", folder.file("drill.jov"));
    Start how;
    how.standard_output = "/dev/full";
    const Outcome o = run_jov(folder.path(), {"/DA", "drill.jov", "out.log"}, how);
    EXPECT_TRUE(contains(read_file(folder.file("out.log")), "\r\nExpected value = 20.0\r\n"));
}

// "/LOG" or a named log in a folder where no file can be made: nothing runs, the run fails.
TEST(BatchTest, ALogThatCannotBeCreatedFailsTheRun) {
    TempFolder folder;
    copy_example("drill.jov", folder.file("drill.jov"));
    const std::string program = folder.file("drill.jov");
    // Nobody, not even the super-user, makes files in /proc; a folder without write permission
    // stops everyone else.
    TempFolder read_only;
    ASSERT_EQ(chmod(read_only.path().c_str(), 0555), 0);
    std::vector<std::string> places = {"/proc"};
    if (geteuid() != 0) places.push_back(read_only.path());
    for (const std::string& place : places) {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"/DA", program, "/LOG"},
              std::vector<std::string>{"/DA", program, "out.log"}}) {
            SCOPED_TRACE(place + " " + arguments[2]);
            Start how;
            how.working_folder = place;
            const Outcome o = run_jov(folder.path(), arguments, how);
            EXPECT_EQ(o.status, 1);
            const std::string name = arguments[2] == "/LOG" ? "JOV.LOG" : "out.log";
            EXPECT_TRUE(contains(o.err, "Unable to create the log file " + name + ".\n")) << o.err;
            EXPECT_FALSE(contains(o.out, "Expected value")) << o.out;
        }
    }
    chmod(read_only.path().c_str(), 0700);
}

bool wait_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        usleep(10000);
    }
    return false;
}

// A run whose log another run holds waits for it, leaves it alone meanwhile, and then writes
// its own whole log.
TEST(BatchTest, ARunWaitsForTheLogThatAnotherRunWrites) {
    TempFolder folder;
    copy_example("drill.jov", folder.file("drill.jov"));
    const std::string log = folder.file("out.log");
    const std::string earlier = "\r\nBeginning batch run, command line: /DA launch.jov out.log\r\n";
    FileWriteLock other;
    ASSERT_EQ(other.lock(log, true), 0);
    ASSERT_EQ(other.write(earlier), 0);

    const pid_t pid = start_jov(folder.path(), {"/DA", "drill.jov", "out.log"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_until([&] {
        return contains(read_file(folder.file(".stderr")),
                        "Waiting for the log file out.log: another run is writing it.\n");
    }));
    usleep(300000);
    int raw = 0;
    EXPECT_EQ(waitpid(pid, &raw, WNOHANG), 0);  // still waiting
    EXPECT_EQ(read_file(log), earlier);
    ASSERT_EQ(other.write("Expected value = 13.7\r\n"), 0);
    ASSERT_EQ(other.release(), 0);

    const Outcome o = finish_jov(pid, folder.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file(log), o.out);
    EXPECT_TRUE(contains(o.out, "\r\nExpected value = 20.0\r\n")) << o.out;
    EXPECT_FALSE(contains(read_file(log), "launch.jov")) << read_file(log);
}

// Runs started together on one log never mix: the log is, byte for byte, the whole log of one
// of them (each run's standard output carries its own log).
TEST(BatchTest, RunsStartedTogetherOnOneLogNeverMix) {
    TempFolder folder;
    const std::string models[] = {"launch.jov", "drill.jov", "bid.jov"};
    std::vector<std::string> places;
    for (const std::string& model : models) {
        places.push_back(folder.file(model + ".run"));
        std::filesystem::create_directories(places.back());
        copy_example(model, path_join(places.back(), model));
    }
    const std::string log = folder.file("shared.log");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<pid_t> pids;
        for (std::size_t i = 0; i < places.size(); ++i)
            pids.push_back(start_jov(places[i], {"/DA", models[i], log}));
        std::vector<std::string> outputs;
        for (std::size_t i = 0; i < places.size(); ++i) {
            const Outcome o = finish_jov(pids[i], places[i]);
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(contains(o.out, "\r\nExpected value = ")) << o.out;
            outputs.push_back(o.out);
        }
        const std::string written = read_file(log);
        EXPECT_EQ(std::count(outputs.begin(), outputs.end(), written), 1) << written;
    }
}

// The libraries the program ships are found in the "lib" folder beside it, also when it is
// started through a symbolic link and with a profile that names no library folder.
TEST(BatchTest, MonteCarloLibraryIsFoundBesideTheProgram) {
    struct Case {
        const char* name;
        const char* value;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"uniform between 10 and 10.02", "MOCAR.uniform(10, 10.02)", 0,
         "\r\nExpected value = 10.0\r\n"},
        {"normal refuses a negative deviation", "MOCAR.normal(10, -2)", 1,
         "*** ERROR *** Argument domain error -- normal distribution\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_text(folder.file("profile.ini"), "[Jov]\nIgnoreCase=1\n");
        write_text(folder.file("mc.jov"),
                   std::string("#options -e\nchance M.{1} = ;\nvalue M = ") + c.value +
                       ";\nchance C.{a, b} = {0.5};\n"
                       "sequence: gamble on C then gamble on M then get M\n");
        std::filesystem::create_symlink(std::string(JOV_BINARY_DIR) + "/app/jov",
                                        folder.file("jov"));
        Start how;
        how.program = folder.file("jov");
        how.profile = folder.file("profile.ini");
        const Outcome o = run_jov(folder.path(), {"/DA", "mc.jov", "out.log"}, how);
        EXPECT_EQ(o.status, c.status) << o.err;
        const std::string written = read_file(folder.file("out.log"));
        EXPECT_FALSE(contains(written, "not found")) << written;
        EXPECT_TRUE(contains(written, "\r\nJov Monte Carlo DLL (Build date ")) << written;
        EXPECT_TRUE(contains(written, c.line)) << written;
    }
}

// Percentiles of decimal probabilities take the first outcome whose cumulative probability
// reaches the level, counting a sum that falls short of it only by rounding.
TEST(BatchTest, PercentilesOfDecimalProbabilitiesAreExact) {
    struct Case {
        const char* name;
        const char* program;
        const char* ev_label;
        std::vector<double> percentiles;
    };
    const Case cases[] = {
        // 1 to 10, a tenth each: 10% at 1, 50% at 5, 90% at 9.
        {"ten equally likely outcomes",
         "chance C.{10} = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};\n"
         "value V given C = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10;\n"
         "sequence: gamble on C then get V\n",
         "EV: 5.5",
         {1, 5, 9}},
        // -13 with what 0.75 and 0.15 leave (a tenth), 58 with 0.15, 100 with 0.75: 10% is
        // reached at -13, 50% and 90% at 100; EV 0.75 x 100 + 0.15 x 58 - 0.1 x 13 = 82.4.
        {"a remainder of a tenth",
         "chance C.{3} = {0.75, 0.15};\n"
         "value V given C = 100, 58, -13;\n"
         "sequence: gamble on C then get V\n",
         "EV: 82.4",
         {-13, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_text(folder.file("p.jov"), c.program);
        const Outcome o = run_jov(folder.path(), {"/DA", "p.jov", "out.log"});
        EXPECT_EQ(o.status, 0) << o.err;
        const std::string log = read_file(folder.file("out.log"));
        const std::vector<double> p = percentiles_after(log, c.ev_label);
        ASSERT_EQ(p.size(), 3u) << log;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], c.percentiles[k]) << k << "\n" << log;
    }
}

// A negative risk tolerance is risk seeking: more is still preferred to less, and the certain
// equivalent of a lottery is -R ln(E[exp(-x / R)]), above its expected value.
TEST(BatchTest, NegativeRiskToleranceSeeksRiskButPrefersMore) {
    struct Case {
        const char* name;
        const char* program;
        const char* summary;
    };
    const Case cases[] = {
        // Nothing or a sure loss of 1000: nothing.
        {"sure amounts",
         "decision D.{zero, loss};\n"
         "value V given D = 0, -1000;\n"
         "sequence: use tolerance -100 then decide on D then get V\n",
         "\r\nExpected value = 0.0\r\nCertain equivalent = 0.0\r\n"},
        // Nothing, or +100 and -100 at even odds: the gamble, worth 100 ln(cosh 1) = 43.4.
        {"a fair gamble",
         "decision D.{keep, bet};\n"
         "chance C.{up, down} = {0.5};\n"
         "value V given D, C = 0, 0, 100, -100;\n"
         "sequence: use tolerance -100 then decide on D then gamble on C then get V\n",
         "\r\nExpected value = 0.0\r\nCertain equivalent = 43.4\r\n"},
    };
    ASSERT_NEAR(100.0 * std::log(std::cosh(1.0)), 43.38, 0.01);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_text(folder.file("t.jov"), c.program);
        const Outcome o = run_jov(folder.path(), {"/DA", "t.jov", "out.log"});
        EXPECT_EQ(o.status, 0) << o.err;
        const std::string log = read_file(folder.file("out.log"));
        EXPECT_TRUE(contains(log, c.summary)) << log;
    }
}

// A Monte Carlo value is drawn for each sample of the continuous chance event of its name;
// without that event nothing would draw it again, so the program is refused.
TEST(BatchTest, MonteCarloValueNeedsItsContinuousEvent) {
    const std::string refusal =
        "*** ERROR *** Value \"X\" calls a Monte Carlo library but has no continuous chance event "
        "of its name (chance X.{1} = ;)\r\n";
    struct Case {
        const char* name;
        const char* program;
    };
    const Case refused[] = {
        {"no event", "value X = MOCAR.normal(10, 2);\nsequence: get X\n"},
        {"beside a continuous event of another name",
         "#options -e\nchance Y.{1} = ;\nvalue Y = MOCAR.normal(0, 1);\n"
         "value X = MOCAR.normal(10, 2);\nsequence: gamble on Y then get X + Y\n"},
        {"a discrete event of its name",
         "chance X.{3} = {0.2, 0.3};\nvalue X = MOCAR.normal(10, 2);\n"
         "sequence: gamble on X then get X\n"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_text(folder.file("m.jov"), c.program);
        const Outcome o = run_jov(folder.path(), {"/DA", "m.jov", "out.log"});
        EXPECT_EQ(o.status, 1) << o.err;
        const std::string log = read_file(folder.file("out.log"));
        EXPECT_TRUE(contains(log, refusal)) << log;
        EXPECT_FALSE(contains(log, "Expected value")) << log;
    }

    // With its event, declared before or after the value, the value is simulated: 1000 draws of
    // normal(10, 2) average within 0.3 of 10 (more than four standard errors of 0.063, plus the
    // rounding of the logged value).
    for (const char* program : {"#options -e\nchance X.{1} = ;\nvalue X = MOCAR.normal(10, 2);\n"
                                "sequence: gamble on X then get X\n",
                                "#options -e\nvalue X = MOCAR.normal(10, 2);\nchance X.{1} = ;\n"
                                "sequence: gamble on X then get X\n"}) {
        SCOPED_TRACE(program);
        TempFolder folder;
        write_text(folder.file("m.jov"), program);
        const Outcome o = run_jov(folder.path(), {"/DA", "m.jov", "out.log"});
        EXPECT_EQ(o.status, 0) << o.err;
        const std::string log = read_file(folder.file("out.log"));
        EXPECT_TRUE(contains(log, "End points = 1000\r\n")) << log;
        const std::string head = "\r\nExpected value = ";
        const std::size_t at = log.find(head);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_NEAR(std::strtod(log.c_str() + at + head.size(), nullptr), 10.0, 0.3) << log;
    }
}

}  // namespace
}  // namespace jov
