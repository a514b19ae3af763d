// Minimal cut sets of the public Aralia benchmark fault trees (Open-PSA XML), next to the
// figures of a widely used open-source analyser. For each tree: the number of minimal cut sets
// (prime implicants for the trees with negations) with probability >= 1e-9, the top-event
// probability and the time, each tree in a child process under a time limit and a 4 GB
// address-space limit. The probability is exact, from the BDD, unless the tree is coherent and
// its BDD outgrows the analysis' node budget: then it is the exact probability of the union of
// the sets within the bound, a lower bound marked "(lower bound: union of the sets)", or where
// that too outgrows the budget the min-cut upper bound of those sets, an estimate that bounds
// neither way, marked "(estimate: min-cut upper bound of the sets)". A tree whose sets do not
// finish still shows the top-event probability and the time its BDD took; a coherent tree whose
// probability does not finish still shows its sets within the bound. For a tree with negations
// the probability comes from the BDD before the prime implicants are sought, and an unfinished
// row says how large that BDD was and how long it took.
//
// Generated trees with shared events (bench/cutsets_shared.h) come after the Aralia trees,
// named shared:GROUPS:EVENTS:SUPPORT[:FANOUT]; their reference columns hold the number of minimal
// cut sets, the exact probability and the seconds of an independent computation that conditions
// on the shared events, and their probability column says how far ours lies from it ("DIFFERS"
// beyond 1e-9 relative). When the reference analyser is installed (scram on the PATH), each
// generated tree is also written as Open-PSA XML and run through it under the same limits: its
// product count, probability (six digits, as it prints them), wall seconds and peak memory, our
// time and peak memory as ratios of its, and whether its count is ours and its digits the exact
// value's. Without it, its figures stored in bench/cutsets_shared_scram.txt stand in. Our peak
// memory is the child's, for both passes.
//
// The reference analyser also runs beside each Aralia tree whose stored reference finished
// within 10 s, on the same file and under the same limits, with the same columns; its count
// is compared with ours without a bound, and for the trees with negations, whose products it
// gives instead of prime implicants, only its digits are; for those trees the peer then runs once
// more, asked for prime implicants as ours are, with the same columns after "peer's prime
// implicants:". On das9601, 2026-12-19, that run took 156 to 173 s and 710 to 730 MB and gave no
// implicant at the bound (a "NULL/Empty" set), where ours take under a second.
//
// das9601 (prime implicants) and the peer's products run, medians of 5 beside it on a 15-core
// machine shared with other builds, 2026-12-19 (its time varied from 0.22 s to 0.50 s with the
// load, ours more): before the node records were made smaller
// 0.82 s against its 0.25 s (3.3x) and 276 MB against 35 MB (7.8x); after, 0.74 s against
// 0.26 s (2.9x) and 153 MB (4.3x). With complement edges in the BDD, medians of 5 of each build
// beside it in the same minutes, three times as the load changed: 0.47 s against 0.15 s (3.1x)
// where the build before them took 0.48 s against 0.12 s (4.0x); 0.61 s against 0.17 s (3.6x),
// before 0.57 s against 0.14 s (4.1x); 0.97 s against 0.25 s (3.9x), before 0.92 s against
// 0.25 s (3.7x); 155 MB against 153 MB (4.4x against 4.3x): the same within the load. das9601's BDD keeps its size (318,415 nodes against
// 318,471: few of its functions are complements of others); das9701's halves (3.66 million
// nodes against 7.32 million, built in 27 s instead of 38 s). Of the time left, a quarter is
// unique-table look-ups (1.5 million from the conjunctions f0·f1 of the prime-implicant step,
// which make 300,000 BDD nodes, 1.1 million from the ZDD's set differences; 1.1 probes each:
// the time is the memory miss), a sixth operation-cache look-ups (4.2 million; 40% found in the
// BDD's, 20% in the ZDD's), a sixth the first touch of memory (the system time of the step
// varies from 0.02 s to 0.2 s between runs), a tenth the count of the 281 million sets within
// the bound, and an eighth the walks over the arrays kept by BDD reference. The peak is that of
// the second pass, without a bound: 2.0 million ZDD nodes (1.37 million reachable, 250,000 of
// them from the families, the rest from the memos of the step), 437,000 BDD nodes, and the
// operation caches of 16 MB each. With the step's own arrays (planned bounds, expanded families,
// best probabilities by node) and its operation cache given back when it ends, one cache for its
// BDD and ZDD that starts small and grows with the diagram that grows, and the count's table freed
// after counting, medians of 5 beside the peer, alternating with the build before in the same
// minutes, twice as the load changed, 2026-12-19: 0.99 s against its 0.26 s (3.7x), where the build
// before took 1.08 s against 0.27 s (4.0x); 0.94 s against 0.25 s (3.5x), before 0.96 s against
// 0.27 s (3.5x): the time is the same within the load. The peak falls to 104 MB against its 35 MB
// (2.9x), from 155 MB (4.4x), and no other tree's figures change, nor its times beyond the load
// (run alternating with the build before: edfpa14b, o, q and r, edf9203, edf9204,
// shared:14667:3:4889:8), while the peaks fall by up to a third (edfpa14o 108 MB to 75 MB). The
// first pass alone peaks at 76 MB (2.1x): the BDD phase holds 28 MB, the step adds the ZDD's
// 675,000 nodes and their table (17 MB) and the one cache (17 MB). The peak is the second pass's,
// at the end of its step: 2.0 million ZDD nodes and their table (41 MB), the cache (17 MB), the
// memos and planned bounds by BDD reference (14 MB), the expanded families by ZDD node (8 MB) and
// the BDD (9 MB). Of the first pass's time, 85% is the step: 2.5 million unique-table look-ups (1.2
// million make a node; 1.5 million probes meet another node on the way), 3.8 million cache look-ups
// (35% found); each is a memory miss, and they are most of the time, with the first touch of fresh
// memory a seventh. 2026-12-20: the conjunctions f0·f1 of the step, two fifths of its time on one
// thread, are made a level of nodes at a time on the workers. In medians of 6 to 10, alternating
// with the build before, the step then took 0.34 s to 0.38 s where it took 0.40 s to 0.43 s at 4
// workers, and 0.26 s to 0.38 s against 0.29 s to 0.42 s at 15; the first pass 2.6x to 4.2x the
// peer's time with the load (it had been 4.1x to 4.8x). The rest of the step (the ZDD's set
// differences, the planned bounds, the first touch of memory) is still on one core.
//
//   bench_cutsets [data folder] [--timeout seconds] [--bound p] [tree ...]
//   bench_cutsets [data folder] --program tree     (the tree as program text, to stdout)
//   --check lists the sets within the bound (up to 2,000,000) and says when their number
//   differs from the count.
//
// The data folder defaults to ../shared/data/aralia relative to the source tree; its
// scram-results.txt gives the reference figures. Its product counts agree with the "all sets"
// column, not with the count within the bound: that analyser kept every product (das9204 has
// 16704 products yet a top-event probability of 2e-11, below the bound).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cutsets_openpsa.h"
#include "bench/cutsets_shared.h"
#include "core/errors.h"
#include "faulttree/analysis/cut_sets.h"

namespace {

constexpr rlim_t kMemoryLimit = rlim_t{4} << 30;

struct Reference {
    std::string products, probability, seconds, note;
};

std::map<std::string, Reference> read_references(const std::string& path) {
    std::map<std::string, Reference> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("tree\t", 0) == 0) continue;
        std::vector<std::string> f;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t')) f.push_back(field);
        f.resize(5);
        out[f[0]] = Reference{f[1], f[2], f[3], f[4]};
    }
    return out;
}

// Runs in the child and writes, as each is known: the sets within the bound, the top-event
// probability, the seconds so far, the kind of sets, the diagram sizes; then every set without
// a bound and the seconds for that.
bool check_listing = false;  // --check: list the sets within the bound and compare the count

void analyse(const std::string& file, double bound, int out) {
    auto say = [out](const std::string& text) {
        if (write(out, text.data(), text.size()) < 0) _exit(2);
    };
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    jov::bench::OpenPsaReader reader;
    const bool generated = jov::bench::is_shared_tree_name(file);
    jov::bench::SharedTree shared;
    if (generated) shared = jov::bench::shared_tree(file);
    const jov::ft::FaultTreeFormula formula = generated ? shared.formula : reader.read_file(file);
    jov::ft::CutSetAnalysis analysis(formula, jov::ft::CostUse::kNone);
    // The minimal cut sets of a coherent tree within the bound come without the BDD, which the
    // probability needs: they are found first. Prime implicants come from the BDD.
    char early[128];
    double p = 0.0;
    const char* label = "";
    if (!analysis.coherent()) {
        p = analysis.top_probability();
        std::snprintf(early, sizeof early, "~top probability %.6g, BDD of %zu nodes built in %.2f s\n", p,
                      analysis.bdd_nodes(), seconds());
        say(early);  // shown only when the sets do not finish
    }
    jov::ft::CutSetBounds b;
    b.probability_enabled = true;
    b.probability = bound;
    const jov::ft::NodeRef family = analysis.prime_implicants(b);
    const std::uint64_t count = analysis.count(family, b);
    if (analysis.coherent()) {
        std::snprintf(early, sizeof early, "~%llu sets within the bound in %.2f s\n",
                      static_cast<unsigned long long>(count), seconds());
        say(early);  // shown only when the probability does not finish
        if (analysis.bdd_within_budget()) {
            p = analysis.top_probability();
        } else {
            p = analysis.union_probability(family, b);
            label = " (lower bound: union of the sets)";
            if (std::isnan(p)) {
                p = analysis.min_cut_upper_bound(family, b);
                label = " (estimate: min-cut upper bound of the sets)";
            }
        }
    }
    std::string label_text = label;
    if (generated) {
        char diff[96];
        const double off = std::fabs(p - shared.probability) / shared.probability;
        std::snprintf(diff, sizeof diff, " (%.1e from conditioning%s)", off,
                      off <= 1e-9 ? "" : ": DIFFERS");
        label_text += diff;
        label = label_text.c_str();
    }
    if (check_listing && count <= 2000000 && analysis.list(family, b).size() != count) say("LISTING DIFFERS ");
    char line[256];
    std::snprintf(line, sizeof line, "%llu\t%.6g%s\t%.2f\t%s\t%zu\t%zu\t",
                  static_cast<unsigned long long>(count), p, label, seconds(),
                  analysis.coherent() ? "MCS" : "PI", analysis.bdd_nodes(), analysis.zdd_size());
    say(line);
    const auto second_start = std::chrono::steady_clock::now();
    jov::ft::CutSetBounds none;
    none.probability_enabled = false;
    const std::uint64_t all = analysis.count(analysis.prime_implicants(none), none);
    std::snprintf(line, sizeof line, "%llu\t%.2f\n", static_cast<unsigned long long>(all),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - second_start).count());
    say(line);
}

std::string run_with_limit(const std::string& file, double bound, int timeout_seconds,
                           long& peak_kb) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // A tree whose diagrams outgrow the memory limit fails alone.
        const rlimit limit{kMemoryLimit, kMemoryLimit};
        setrlimit(RLIMIT_AS, &limit);
        std::string out;
        try {
            analyse(file, bound, fds[1]);
        } catch (const jov::JovError& e) {
            out = "error: " + e.text() + "\n";
        } catch (const std::exception& e) {
            out = std::string("error: ") + e.what() + "\n";
        }
        if (!out.empty() && write(fds[1], out.data(), out.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    char buffer[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(child, SIGKILL);
            result += "not finished";
            break;
        }
        const int r = poll(&pfd, 1, static_cast<int>(left));
        if (r <= 0) continue;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    peak_kb = usage.ru_maxrss;
    // The first line says what was found before the rest (the top-event probability, or the
    // sets within the bound): kept when the rest did not follow.
    std::string early;
    if (!result.empty() && result[0] == '~') {
        const std::size_t end = result.find('\n');
        early = result.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        result.erase(0, end == std::string::npos ? result.size() : end + 1);
    }
    // An error's own line end goes before the early line is added, so the tree keeps one row.
    while (!result.empty() && result.back() == '\n') result.pop_back();
    if (result.empty()) result = "failed (signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + ")";
    if (!early.empty() && (result == "not finished" || result.rfind("failed", 0) == 0 || result.rfind("error", 0) == 0))
        result += " (" + early + ")";
    return result;
}

// Runs the reference analyser (when it is on the PATH) on an Open-PSA file under the same time
// and memory limits: its exact probability and product count, its wall seconds and peak memory.
struct PeerRun {
    bool ran = false, finished = false;
    std::string products, probability;
    double seconds = 0.0;
    long peak_kb = 0;
};

bool peer_installed() { return std::system("command -v scram >/dev/null 2>&1") == 0; }

// prime: the peer is asked for prime implicants, as ours are for a tree with negations, rather
// than for its products (which for such a tree are not prime implicants).
PeerRun run_peer(const std::string& xml, double bound, int timeout_seconds, bool prime = false) {
    PeerRun r;
    // The report goes to the temporary folder, never beside the tree (the data folder is shared).
    const std::string report = (std::filesystem::temp_directory_path() /
                                ("bench_cutsets_" + std::to_string(getpid()) + ".report.xml"))
                                   .string();
    std::remove(report.c_str());
    char cutoff[32];
    std::snprintf(cutoff, sizeof cutoff, "%g", bound);
    // The arguments, made before the fork.
    std::vector<const char*> args{"scram", "--bdd"};
    if (prime) args.push_back("--prime-implicants");
    for (const char* a : {"--cut-off", static_cast<const char*>(cutoff), "--probability", "true", xml.c_str(), "-o",
                          report.c_str()})
        args.push_back(a);
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{kMemoryLimit, kMemoryLimit};
        setrlimit(RLIMIT_AS, &limit);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp("scram", const_cast<char* const*>(args.data()));
        _exit(127);
    }
    r.ran = true;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(timeout_seconds)) {
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            break;
        }
        usleep(2000);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    // The top gate's sum of products carries the count and the probability. Only the report's
    // head up to that tag is read: the products after it run to megabytes, which this process
    // would hold on to, and the children forked after would count them in their peak memory.
    std::ifstream in(report);
    std::string text;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        const std::size_t at = text.find("<sum-of-products");
        const std::size_t end = at == std::string::npos ? at : text.find('>', at);
        if (end != std::string::npos) {
            text.resize(end + 1);  // no tag cut short after it
            break;
        }
    }
    for (const jov::bench::XmlTag& tag : jov::bench::xml_tags(text))
        if (tag.name == "sum-of-products" && !tag.closing) {
            const auto p = tag.attributes.find("products");
            const auto q = tag.attributes.find("probability");
            if (p != tag.attributes.end()) r.products = p->second;
            if (q != tag.attributes.end()) r.probability = q->second;
            r.finished = true;
            break;
        }
    std::remove(report.c_str());
    return r;
}

// The tab-separated fields of our row.
std::vector<std::string> fields_of(const std::string& ours) {
    std::vector<std::string> fields;
    std::stringstream row(ours);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    return fields;
}

// The peer's columns: its figures, our time (the third field of our row: the sets and the
// probability) and peak memory as ratios of its, and the verdict on its count and digits.
void print_peer(const PeerRun& r, const std::vector<std::string>& fields, long peak_kb, const char* verdict) {
    const double our_seconds = fields.size() > 2 ? std::atof(fields[2].c_str()) : NAN;
    if (r.finished)
        std::printf("\t%s\t%s\t%.2f\t%.1f\t%.3gx\t%.3gx\t%s", r.products.c_str(), r.probability.c_str(),
                    r.seconds, static_cast<double>(r.peak_kb) / 1024.0, our_seconds / r.seconds,
                    static_cast<double>(peak_kb) / static_cast<double>(r.peak_kb), verdict);
    else
        std::printf("\tnot finished in %.0f s\t\t\t%.1f", r.seconds, static_cast<double>(r.peak_kb) / 1024.0);
}

// The peer runs beside an Aralia tree when its stored reference finished within this many
// seconds: the others take minutes or do not finish.
constexpr double kPeerAraliaSeconds = 10.0;

}  // namespace

int main(int argc, char** argv) {
    std::string folder = std::string(JOV_SOURCE_DIR) + "/../shared/data/aralia";
    int timeout_seconds = 300;
    double bound = 1e-9;
    std::vector<std::string> trees;
    std::string program_of;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--program" && i + 1 < argc) program_of = argv[++i];
        else if (a == "--check") check_listing = true;
        else if (a == "--timeout" && i + 1 < argc) timeout_seconds = std::atoi(argv[++i]);
        else if (a == "--bound" && i + 1 < argc) bound = std::atof(argv[++i]);
        else if (std::filesystem::is_directory(a)) folder = a;
        else trees.push_back(a);
    }
    if (!program_of.empty()) {
        jov::bench::OpenPsaReader reader;
        std::fputs(jov::bench::formula_program_text(reader.read_file(folder + "/" + program_of + ".xml")).c_str(), stdout);
        return 0;
    }
    const auto references = read_references(folder + "/scram-results.txt");
    const bool trees_named_none = trees.empty();
    if (trees_named_none)
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".xml") trees.push_back(entry.path().stem().string());
    std::sort(trees.begin(), trees.end());
    // The generated trees with shared events: about 4,100, 7,000 and 11,000 basic events under
    // the top, then 22,000 to 176,000 minimal cut sets under intermediate gates at every depth.
    if (trees_named_none)
        for (const char* generated :
             {"shared:1019:2:24", "shared:1750:2:16", "shared:1830:3:20", "shared:1834:3:611:8",
              "shared:3667:3:1222:8", "shared:7334:3:2444:8", "shared:14667:3:4889:8"})
            trees.push_back(generated);
    // Without the peer, its figures stored beside this file stand in (see that file).
    const bool peer = peer_installed();
    std::map<std::string, PeerRun> stored;
    if (!peer) {
        std::ifstream in(std::string(JOV_SOURCE_DIR) + "/bench/cutsets_shared_scram.txt");
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#' || line.rfind("tree\t", 0) == 0) continue;
            std::vector<std::string> f;
            std::stringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
            if (f.size() < 5) continue;
            PeerRun r;
            r.ran = r.finished = true;
            r.products = f[1];
            r.probability = f[2];
            r.seconds = std::atof(f[3].c_str());
            r.peak_kb = static_cast<long>(std::atof(f[4].c_str()) * 1024.0);
            stored[f[0]] = r;
        }
    }
    const bool peer_columns = peer || !stored.empty();
    std::printf(
        "tree\tours: sets>=bound\tprobability\tseconds\tkind\tbdd nodes\tzdd nodes\t"
        "all sets\tseconds\tpeak MB\t|\treference: products\tprobability\tseconds\tnote%s\n",
        peer           ? "\tpeer run: products\tprobability\tseconds\tpeak MB\tours/peer: "
                         "time\tmemory\tcount, digits\t(prime implicants: the same again, the peer asked for them)"
        : peer_columns ? "\tpeer (stored): products\tprobability\tseconds\tpeak MB\tours/peer: "
                         "time\tmemory\tcount, digits"
                       : "");
    for (const std::string& tree : trees) {
        const bool generated = jov::bench::is_shared_tree_name(tree);
        long peak_kb = 0;
        const std::string ours = run_with_limit(generated ? tree : folder + "/" + tree + ".xml",
                                                bound, timeout_seconds, peak_kb);
        const auto it = references.find(tree);
        std::printf("%s\t%s\t%.1f\t|\t", tree.c_str(), ours.c_str(),
                    static_cast<double>(peak_kb) / 1024.0);
        if (generated) {
            const auto start = std::chrono::steady_clock::now();
            const jov::bench::SharedTree t = jov::bench::shared_tree(tree);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%llu\t%.9g\t%.2f\tconditioning on the shared events; %llu sets >= bound",
                        static_cast<unsigned long long>(t.minimal_sets), t.probability, seconds,
                        static_cast<unsigned long long>(t.sets_within(bound)));
            // The peer reads the same tree as Open-PSA XML, under the same limits.
            // The peer runs on the trees under intermediate gates only: on the three trees with
            // every group under the top (24, 16 and 20 events each shared by about a hundred
            // groups) it finished none within 60 s, holding 2 GB and more, here on 2026-12-18.
            const auto kept = stored.find(tree);
            const bool under_gates = std::count(tree.begin(), tree.end(), ':') == 4;
            if (under_gates && (peer || kept != stored.end())) {
                PeerRun r;
                if (peer) {
                    const std::string xml = (std::filesystem::temp_directory_path() /
                                             ("bench_cutsets_" + std::to_string(getpid()) + ".xml"))
                                                .string();
                    {
                        std::ofstream out(xml);
                        out << jov::bench::openpsa_text(t.formula);
                    }
                    r = run_peer(xml, bound, timeout_seconds);
                    std::remove(xml.c_str());
                } else {
                    r = kept->second;
                }
                // The peer's count against ours, its six digits against the exact value's.
                const std::vector<std::string> fields = fields_of(ours);
                char digits[32];
                std::snprintf(digits, sizeof digits, "%g", t.probability);
                const bool agrees =
                    !fields.empty() && fields[0] == r.products && r.probability == digits;
                print_peer(r, fields, peak_kb, agrees ? "agrees" : "DIFFERS");
            }
        } else if (it != references.end()) {
            std::printf("%s\t%s\t%s\t%s", it->second.products.c_str(), it->second.probability.c_str(),
                        it->second.seconds.c_str(), it->second.note.c_str());
            // The peer beside the trees it finishes quickly, on the same file. Its products are
            // all the minimal cut sets (it keeps every product whatever the bound), to be
            // compared with our count without a bound; for a tree with negations they are not
            // prime implicants, and only the probability's digits are compared.
            char* end = nullptr;
            const double stored_seconds = std::strtod(it->second.seconds.c_str(), &end);
            if (peer && end != it->second.seconds.c_str() && stored_seconds <= kPeerAraliaSeconds) {
                const PeerRun r = run_peer(folder + "/" + tree + ".xml", bound, timeout_seconds);
                const std::vector<std::string> fields = fields_of(ours);
                const std::string our_digits =
                    fields.size() > 1 ? fields[1].substr(0, fields[1].find(' ')) : std::string();
                const bool digits = r.probability == our_digits;
                const bool prime = fields.size() > 3 && fields[3] == "PI";
                const bool count = fields.size() > 6 && fields[6] == r.products;
                print_peer(r, fields, peak_kb,
                           prime ? (digits ? "digits agree (its products are no prime implicants)" : "DIFFERS")
                                 : (digits && count ? "agrees" : "DIFFERS"));
                // The same computation as ours: the peer asked for prime implicants.
                if (prime) {
                    const PeerRun pi = run_peer(folder + "/" + tree + ".xml", bound, timeout_seconds, true);
                    std::printf("\t| peer's prime implicants:");
                    print_peer(pi, fields, peak_kb,
                               pi.probability != our_digits ? "DIFFERS"
                               : fields[0] == pi.products   ? "agrees"
                                                            : "digits agree; its count differs");
                }
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
