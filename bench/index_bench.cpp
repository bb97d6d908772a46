// The retrieval index on a novel made by this program.
//
// Goals, each printed beside its peer measured in the same run:
// - search_chunks over 50,000 chunks of 384 dimensions: under 15 ms, and at
//   most 2x a plain NumPy dot-product top-k over the same matrix
//   (ratio_vs_numpy);
// - the built-in embedder on the chunks of a 124,000-word novel, on a model of
//   the real shape (6 layers, hidden 384, 12 heads, intermediate 1536,
//   vocabulary 30,522, random weights): at least as fast as PyTorch on the same
//   weights and threads (ratio_vs_torch <= 1.0);
// - index_project of a 150,000-word novel with a scripted embeddings endpoint
//   that answers every request at once (our own work laid bare) and one that
//   takes 10 ms for each, as a model would: at most 1.5x the writing peer
//   (bench/index_peer.py: the run's own requests sent again, their vectors
//   decoded and the run's rows written into a store of the same schema,
//   journal mode and synchronous level in one transaction;
//   ratio_vs_writing_peer_*, three rounds run in turn). The replay of the
//   requests alone, the traffic without any writing, is printed as the floor
//   (floor_traffic_only_s, ratio_vs_floor_median) with no goal; and
//   peak memory that stays flat as scenes are added (rss_growth_mib for a
//   quarter of the novel and for all of it);
// - memory that returns: resident memory after a forced index of a 12-book
//   series within 1.2x of what it was just before the run, plus the cache a
//   run is stated to keep (none).
// TOLVAN_BENCH_WORDS scales the novels down for a quick look.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "bench_mode.hpp"
#include "index/index.hpp"
#include "index/index_internal.hpp"
#include "manuscript/manuscript.hpp"
#include "providers/http_client.hpp"
#include "scripted/scripted_ai_server.hpp"
#include "scripted/scripted_replies.hpp"
#include "settings/credential_store.hpp"
#include "settings/settings_file.hpp"
#include "shell/paths.hpp"
#include "shell/resources.hpp"
#include "shell/run_cancels.hpp"
#include "shell/runtime.hpp"
#include "store/database.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

extern "C" void openblas_set_num_threads(int);

namespace {
using namespace tolvan;
namespace fs = std::filesystem;

// The memory row runs first, before any other row has grown the process.
void BM_IndexMemoryAfterForcedRun(benchmark::State& state);
BENCHMARK(BM_IndexMemoryAfterForcedRun)->Unit(benchmark::kSecond)->Iterations(1)->Apply(tolvan::bench::shortened);

constexpr const char* kPython = "/usr/bin/python3";
const fs::path kScript = fs::path(TOLVAN_SOURCE_DIR) / "scripts" / "tiny_bert.py";
constexpr int kThreads = 4;

int words_scale(int words) {
    if (const char* env = std::getenv("TOLVAN_BENCH_WORDS")) return std::min(words, std::atoi(env));
    return bench::pick(words, std::min(words, 3000));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w = {"the",     "rain",  "fell",   "on",         "harbour", "she",    "walked",
                                      "through", "dark",  "garden", "and",        "letter",  "window", "night",
                                      "storm",   "quiet", "ship",   "remembered", "silver",  "door",   "between",
                                      "smoke",   "old",   "king",   "voice"};
        std::mt19937 rng(3);
        const std::string letters = "abcdefghijklmnopqrstuvwxyz";
        while (w.size() < 2000) {
            std::string word;
            const int length = 3 + static_cast<int>(rng() % 7);
            for (int i = 0; i < length; ++i) word += letters[rng() % letters.size()];
            w.push_back(word);
        }
        return w;
    }();
    return words;
}

// Paragraphs of sentences of common and invented words, as scene HTML.
std::string novel_text(std::mt19937& rng, int words) {
    const auto& vocab = vocabulary();
    std::string text = "<p>";
    for (int i = 0; i < words; ++i) {
        // A few common words most of the time, as in prose.
        const std::size_t pick = rng() % 4 == 0 ? rng() % vocab.size() : rng() % 25;
        text += vocab[pick];
        if (i % 14 == 13) {
            text += ". ";
        } else {
            text += ' ';
        }
        if (i % 120 == 119) text += "</p><p>";
    }
    return text + "</p>";
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// ---- search ----

struct SearchFixture {
    SearchFixture() {
        vectors = fs::temp_directory_path() / ("tolvan-index-bench-" + new_uuid());
        auto conn = *index::open_vector_store(vectors);
        std::mt19937 rng(11);
        std::normal_distribution<float> normal;
        matrix.resize(rows * kDims);
        for (auto& v : matrix) v = normal(rng);
        (void)conn.exec("BEGIN");
        const std::string content(1400, 'x');
        for (std::size_t r = 0; r < rows; ++r) {
            std::vector<float> row(matrix.begin() + static_cast<long>(r * kDims),
                                   matrix.begin() + static_cast<long>((r + 1) * kDims));
            const std::string blob = index::detail::f32_vec_to_blob(row);
            (void)conn.execute(index::detail::kInsertChunkSql, new_uuid(), "book:b",
                               fmt::format("manuscripts/{}.md", r / 4), static_cast<int>(r % 4), content,
                               R"({"scene_id":"s"})", store::Blob{std::as_bytes(std::span(blob.data(), blob.size()))},
                               static_cast<std::int64_t>(kDims));
        }
        (void)conn.exec("COMMIT");
        query.resize(kDims);
        for (auto& v : query) v = normal(rng);
    }
    ~SearchFixture() {
        std::error_code ignored;
        fs::remove_all(vectors, ignored);
    }

    // NumPy's time for the same scores and top 8, best of several runs.
    double numpy_seconds() const {
        const fs::path data = vectors / "matrix.f32";
        std::ofstream(data, std::ios::binary)
            .write(reinterpret_cast<const char*>(matrix.data()), static_cast<std::streamsize>(matrix.size() * 4));
        std::ofstream(vectors / "query.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(query.data()), static_cast<std::streamsize>(query.size() * 4));
        const std::string program = fmt::format(
            "import numpy as np, time\n"
            "m = np.fromfile('{0}/matrix.f32', dtype=np.float32).reshape(-1, {1})\n"
            "q = np.fromfile('{0}/query.f32', dtype=np.float32)\n"
            "norms = np.linalg.norm(m, axis=1)\n"
            "best = 1e9\n"
            "for _ in range(20):\n"
            "    t = time.perf_counter()\n"
            "    s = (m @ q) / (norms * np.linalg.norm(q))\n"
            "    top = np.argpartition(-s, 8)[:8]\n"
            "    top = top[np.argsort(-s[top], kind='stable')]\n"
            "    best = min(best, time.perf_counter() - t)\n"
            "print(best)\n",
            vectors.string(), kDims);
        std::ofstream(vectors / "peer.py") << program;
        // One BLAS thread, as the search runs on one.
        const std::string command = fmt::format("OPENBLAS_NUM_THREADS=1 {} {} > {}", kPython,
                                                (vectors / "peer.py").string(), (vectors / "peer.out").string());
        if (std::system(command.c_str()) != 0) return 0;
        return std::atof(read_file(vectors / "peer.out").c_str());
    }

    const std::size_t rows = bench::pick<std::size_t>(50'000, 2'000);
    static constexpr std::size_t kDims = 384;
    fs::path vectors;
    std::vector<float> matrix;
    std::vector<float> query;
};

void BM_SearchChunks(benchmark::State& state) {
    static SearchFixture fixture;
    auto conn = *index::open_vector_store(fixture.vectors);
    const auto cold_start = std::chrono::steady_clock::now();
    auto first = index::search_chunks(conn, fixture.query, 8);
    const double cold = seconds_since(cold_start);
    if (!first || first->size() != 8) state.SkipWithError("search failed");
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto hits = index::search_chunks(conn, fixture.query, 8);
        benchmark::DoNotOptimize(hits);
        best = std::min(best, seconds_since(start));
    }
    const double numpy = fixture.numpy_seconds();
    state.counters["best_ms"] = best * 1000;
    state.counters["first_search_ms"] = cold * 1000;
    state.counters["numpy_ms"] = numpy * 1000;
    state.counters["ratio_vs_numpy"] = numpy > 0 ? best / numpy : 0;
    state.SetLabel(fmt::format(
        "search_chunks over {} chunks against a NumPy dot-product top-k over the same matrix (peer); goal: "
        "best under 15 ms ({}), ratio_vs_numpy <= 2 ({})",
        fixture.rows, best * 1000 < 15 ? "met" : "NOT met", numpy > 0 && best / numpy <= 2 ? "met" : "NOT met"));
}
BENCHMARK(BM_SearchChunks)->Unit(benchmark::kMillisecond)->Iterations(30)->Apply(tolvan::bench::shortened);

// ---- the built-in embedder ----

void BM_EmbedNovel(benchmark::State& state) {
    testing::TempHome home;
    const fs::path model = home.path() / "model";
    const fs::path words = home.path() / "words.txt";
    {
        std::ofstream out(words);
        for (const auto& w : vocabulary()) out << w << '\n';
    }
    const std::string make =
        fmt::format("{} {} make {} {} --vocab 30522 --words {}", kPython, kScript.string(), model.string(),
                    bench::pick<std::string>("--layers 6 --hidden 384 --heads 12 --intermediate 1536",
                                             "--layers 1 --hidden 64 --heads 2 --intermediate 128"),
                    words.string());
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("the model generator failed");
        return;
    }
    shell::store_builtin_model_dir(model);
    std::mt19937 rng(5);
    const std::string novel = index::html_to_markdown(novel_text(rng, words_scale(124'000)));
    std::vector<std::string> chunks;
    for (auto& c : index::chunk_text(novel, 1500, 200)) chunks.push_back(std::move(c.content));
    const fs::path texts = home.path() / "chunks.json";
    std::ofstream(texts) << json(chunks).dump();

    openblas_set_num_threads(kThreads);
    double ours = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto vectors = index::builtin_embed_batch(chunks);
        ours = seconds_since(start);
        if (!vectors) state.SkipWithError(vectors.error().display().c_str());
    }
    const fs::path out = home.path() / "torch.json";
    const std::string peer =
        fmt::format("OPENBLAS_NUM_THREADS={0} OMP_NUM_THREADS={0} {1} {2} time {3} --threads {0} < {4} > {5}", kThreads,
                    kPython, kScript.string(), model.string(), texts.string(), out.string());
    const double torch = std::system(peer.c_str()) == 0 ? json::parse(read_file(out))["seconds"].get<double>() : 0;
    state.counters["chunks"] = static_cast<double>(chunks.size());
    state.counters["ours_s"] = ours;
    state.counters["torch_s"] = torch;
    state.counters["chunks_per_s"] = ours > 0 ? static_cast<double>(chunks.size()) / ours : 0;
    state.counters["ratio_vs_torch"] = torch > 0 ? ours / torch : 0;
    state.SetLabel(fmt::format(
        "the built-in embedder on a novel's chunks against PyTorch on the same weights and threads (peer); goal: "
        "ratio_vs_torch <= 1 ({})",
        torch > 0 && ours / torch <= 1 ? "met" : "NOT met"));
}
BENCHMARK(BM_EmbedNovel)->Unit(benchmark::kSecond)->Iterations(1)->Apply(tolvan::bench::shortened);

// ---- index_project ----

class NullBus final : public WindowBus {
public:
    void send_text(std::string_view, std::string) override {}
    std::vector<std::string> labels() const override { return {"main"}; }
};

struct IndexRun {
    double seconds = -1;  // negative when the run failed
    fs::path vectors;     // the run's store
};

// A project of `books` books of `scenes` scenes in all, about 600 words each.
std::string write_novel(int scenes, int books = 1) {
    const std::string project_id = new_uuid();
    const fs::path dir = *project_dir(project_id);
    fs::create_directories(dir / "manuscripts");
    { auto first = store::open_project_db_by_id(project_id); }
    auto conn = *store::open_project_db_by_id(project_id);
    std::mt19937 rng(9);
    std::vector<std::string> ids;
    const int per_book = std::max(1, scenes / books);
    for (int b = 0; b < books; ++b) {
        auto book = *manuscript::append_book_row(conn, fmt::format("Novel {}", b + 1));
        std::string chapter = book.chapters[1].id;
        ids.push_back(book.scenes[1].id);
        const int in_book = b == books - 1 ? scenes - per_book * (books - 1) : per_book;
        for (int s = 1; s < in_book; ++s) {
            if (s % 10 == 0) chapter = manuscript::append_chapter_row(conn, book.book.id, "", "regular")->chapter.id;
            ids.push_back(manuscript::append_scene_row(conn, chapter)->id);
        }
    }
    for (const auto& id : ids) std::ofstream(dir / "manuscripts" / (id + ".md")) << novel_text(rng, 600);
    return project_id;
}

// index_project of a project through the command table, from its start to its
// answer, as the program runs it.
IndexRun index_written(const std::string& project_id, int scenes, bool force) {
    CommandTable table;
    Runtime runtime{1, 1};
    ManagedStates states;
    // The cancel flags the index run holds, as the program registers them.
    states.manage(std::make_shared<RunCancels>());
    Services services{runtime, states, std::make_shared<NullBus>()};
    index::register_commands(table);
    std::promise<Answer> answered;
    Invocation call{"index_project",
                    {{"projectId", project_id}, {"force", force}, {"onProgress", "__CHANNEL__:1"}},
                    "main",
                    Resolver([&answered](Answer a) { answered.set_value(std::move(a)); })};
    const auto start = std::chrono::steady_clock::now();
    table.dispatch(call, services);
    const Answer answer = answered.get_future().get();
    const double wall = seconds_since(start);
    if (!answer.ok || answer.value["total_indexed"].get<int>() != scenes) {
        fmt::print(stderr, "index_project: {}\n", answer.value.dump());
        return {};
    }
    return {wall, *project_dir(project_id) / "vectors"};
}

// A project of `scenes` scenes of about 600 words each, indexed.
IndexRun index_novel(int scenes) { return index_written(write_novel(scenes), scenes, false); }

// The embedding requests of a run sent again, one after another over one
// connection, their answers read but not decoded: the traffic alone.
double replay_seconds(const std::vector<testing::RecordedRequest>& requests, const std::string& base_url) {
    providers::HttpClient client;
    client.pool = providers::make_connection_pool();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& recorded : requests) {
        providers::HttpRequest request;
        request.url = base_url + recorded.target;
        request.set_header("content-type", "application/json");
        request.body = recorded.body;
        auto response = providers::perform(client, request);
        if (!response || response->status != 200) return -1;
    }
    return seconds_since(start);
}

// The writing peer (bench/index_peer.py): the run's requests sent again, their
// vectors decoded, and the run's rows written into a new store of the same
// schema, journal mode and synchronous level in one transaction. The rows and
// settings are read from our store after our run; the peer's time runs from
// its store's opening to its commit. Answers its seconds, or a negative number.
double writing_peer_seconds(const std::vector<testing::RecordedRequest>& requests, const std::string& base_url,
                            const fs::path& ours, const fs::path& work) {
    auto store = index::open_vector_store(ours);
    if (!store) return -1;
    json run = json::object();
    run["base_url"] = base_url;
    run["requests"] = json::array();
    std::vector<std::string> sent;
    for (const auto& r : requests) {
        run["requests"].push_back({{"target", r.target}, {"body", r.body}});
        const json body = r.body_json();
        for (const auto& input : body["input"]) sent.push_back(input.get<std::string>());
    }
    // The settings our store runs with, as its own connection reports them.
    run["pragmas"] = json::object();
    for (const char* name : {"journal_mode", "synchronous", "cache_spill"}) {
        auto value = store->query_value<std::string>(fmt::format("PRAGMA {}", name));
        if (!value) return -1;
        run["pragmas"][name] = *value;
    }
    auto schema = store->query_all("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid",
                                   [](const store::Row& row) { return row.text(0); });
    auto chunks = store->query_all(
        "SELECT id, collection, source_path, chunk_index, content, metadata_json, dimensions FROM chunks "
        "ORDER BY rowid",
        [](const store::Row& row) {
            return json::array(
                {row.text(0), row.text(1), row.text(2), row.int64(3), row.text(4), row.text(5), row.int64(6)});
        });
    auto status = store->query_all(
        "SELECT source_path, collection, content_hash, embedding_model, indexed_at, chunk_count FROM index_status",
        [](const store::Row& row) {
            return json::array({row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.int64(5)});
        });
    if (!schema || !chunks || !status || chunks->size() != sent.size()) {
        fmt::print(stderr, "writing peer: {} rows for {} texts sent\n", chunks ? chunks->size() : 0, sent.size());
        return -1;
    }
    // Rows in the order their texts went out, so that each takes its own vector.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if ((*chunks)[i][4] != sent[i]) {
            fmt::print(stderr, "writing peer: row {} is not the text sent in its place\n", i);
            return -1;
        }
    }
    run["schema"] = *schema;
    run["chunks"] = std::move(*chunks);
    run["status"] = std::move(*status);
    std::ofstream(work / "peer_run.json") << run.dump();
    const fs::path script = fs::path(TOLVAN_SOURCE_DIR) / "bench" / "index_peer.py";
    const std::string command =
        fmt::format("{} {} {} {} > {}", kPython, script.string(), (work / "peer_run.json").string(),
                    (work / "peer_embeddings.sqlite").string(), (work / "peer.out").string());
    if (std::system(command.c_str()) != 0) return -1;
    return std::atof(read_file(work / "peer.out").c_str());
}

// An embeddings server that costs next to nothing per request: the same
// vector for every input, written from a prepared text. Beside it our own
// work is laid bare; a server that computes or waits dilutes it.
testing::ScriptedReply instant_embeddings(std::size_t dimensions) {
    testing::ScriptedReply reply;
    const std::string vector = json(testing::replies::bag_of_words_vector("instant answer", dimensions)).dump();
    reply.respond = [vector](const testing::RecordedRequest& request) {
        const auto body = request.body_json();
        const std::size_t count = body.contains("input") && body["input"].is_array() ? body["input"].size() : 0;
        std::string text = R"({"model":"scripted","embeddings":[)";
        text.reserve(text.size() + count * (vector.size() + 1) + 64);
        for (std::size_t i = 0; i < count; ++i) {
            if (i) text += ',';
            text += vector;
        }
        text += R"(],"prompt_eval_count":8})";
        return testing::ScriptedReply::text(200, std::move(text), "application/json");
    };
    return reply;
}

void BM_IndexProject(benchmark::State& state) {
    testing::TempHome home;
    settings::install_credential_store(std::make_shared<settings::MemoryCredentialStore>());
    testing::ScriptedAiServer server;
    // How long the scripted embeddings server takes for each request; 0: it answers at once.
    const std::chrono::milliseconds answer_time{state.range(0)};
    server.script(
        "POST", "/api/embed",
        answer_time.count() == 0 ? instant_embeddings(384) : testing::replies::ollama_embed_each(384, answer_time));
    settings::Settings s = settings::default_settings();
    s.embedding_provider = settings::EmbeddingProviderType::Ollama;
    s.embedding_model = "nomic-embed-text";
    s.ollama_base_url = server.base_url();
    (void)settings::save_settings(s);
    const int scenes = words_scale(150'000) / 600;

    const long before = peak_rss_kib();
    const double quarter = index_novel(std::max(1, scenes / 4)).seconds;
    const long after_quarter = peak_rss_kib();
    // Ours, the writing peer and the replay take turns, so that all meet the same load.
    const int kPairs = bench::pick(3, 1);
    std::vector<double> ours, peers, replays, ratios, floor_ratios;
    std::size_t requests = 0;
    long after_whole = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair) {
            const std::size_t first = server.request_count();
            const IndexRun run = index_novel(scenes);
            ours.push_back(run.seconds);
            // The server keeps every request it saw; later runs would count its memory too.
            if (pair == 0) after_whole = peak_rss_kib();
            const auto all = server.requests();
            const std::vector<testing::RecordedRequest> sent(all.begin() + static_cast<long>(first), all.end());
            requests = sent.size();
            if (run.seconds < 0) {
                state.SkipWithError("index_project failed");
                return;
            }
            peers.push_back(writing_peer_seconds(sent, server.base_url(), run.vectors, home.path()));
            replays.push_back(replay_seconds(sent, server.base_url()));
            if (peers.back() <= 0 || replays.back() <= 0) {
                state.SkipWithError("the writing peer or the replay failed");
                return;
            }
            ratios.push_back(ours.back() / peers.back());
            floor_ratios.push_back(ours.back() / replays.back());
        }
    }
    if (quarter < 0) state.SkipWithError("index_project failed");
    std::sort(ratios.begin(), ratios.end());
    std::sort(floor_ratios.begin(), floor_ratios.end());
    const double median = ratios[ratios.size() / 2];
    state.counters["scenes"] = scenes;
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["quarter_s"] = quarter;
    state.counters["whole_s"] = *std::min_element(ours.begin(), ours.end());
    state.counters["writing_peer_s"] = *std::min_element(peers.begin(), peers.end());
    state.counters["ratio_vs_writing_peer_min"] = ratios.front();
    state.counters["ratio_vs_writing_peer_median"] = median;
    state.counters["ratio_vs_writing_peer_max"] = ratios.back();
    state.counters["floor_traffic_only_s"] = *std::min_element(replays.begin(), replays.end());
    state.counters["ratio_vs_floor_median"] = floor_ratios[floor_ratios.size() / 2];
    state.counters["rss_growth_quarter_mib"] = static_cast<double>(after_quarter - before) / 1024.0;
    state.counters["rss_growth_whole_mib"] = static_cast<double>(after_whole - before) / 1024.0;
    state.SetLabel(fmt::format(
        "index_project of {} scenes ({}) against the writing peer (the same requests, rows, schema, journal and "
        "synchronous, one transaction); goal: ratio_vs_writing_peer_median <= 1.5 ({}); the traffic alone is the "
        "floor, no goal",
        scenes,
        answer_time.count() == 0 ? std::string("server answers at once")
                                 : fmt::format("server answers after {} ms", answer_time.count()),
        median <= 1.5 ? "met" : "NOT met"));
}
BENCHMARK(BM_IndexProject)->Arg(0)->Arg(10)->Unit(benchmark::kSecond)->Iterations(1)->Apply(tolvan::bench::shortened);

// ---- memory after a run ----

// A line of /proc/self/status in KiB ("VmRSS", "RssAnon", "RssFile").
long status_kib(std::string_view name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            return std::atol(line.c_str() + name.size() + 1);
        }
    }
    return 0;
}

long resident_kib() { return status_kib("VmRSS"); }

// A forced index of a 12-book series (63 scenes of 600 words a book, 453,600
// words) with an embeddings server that answers at once: the memory resident
// just before the run and after it. What a run keeps after it ends is the
// stated cache: none (its texts, cut chunks, request bodies and store pages
// all go, and the freed heap goes back to the system). Goal: after <= 1.2x
// before + that cache.
void BM_IndexMemoryAfterForcedRun(benchmark::State& state) {
    testing::TempHome home;
    settings::install_credential_store(std::make_shared<settings::MemoryCredentialStore>());
    testing::ScriptedAiServer server;
    server.script("POST", "/api/embed", instant_embeddings(384));
    settings::Settings s = settings::default_settings();
    s.embedding_provider = settings::EmbeddingProviderType::Ollama;
    s.embedding_model = "nomic-embed-text";
    s.ollama_base_url = server.base_url();
    (void)settings::save_settings(s);
    constexpr int kBooks = 12;
    const int scenes = bench::pick(kBooks * 63, kBooks * 2);
    const std::string project_id = write_novel(scenes, kBooks);
    // A program that has run before: its libraries loaded and set up by a
    // small run of its own, as any index run after the first finds them.
    if (index_written(write_novel(2), 2, true).seconds < 0) {
        state.SkipWithError("index_project failed");
        return;
    }
    constexpr double kStatedCacheMib = 0;
    long before = 0, after = 0, peak_growth = 0, anon_before = 0, anon_after = 0;
    for (auto _ : state) {
        // The scripted server keeps every request it saw; the run's are not the program's memory.
        server.reset();
        server.script("POST", "/api/embed", instant_embeddings(384));
        before = resident_kib();
        anon_before = status_kib("RssAnon");
        const long peak_before = peak_rss_kib();
        if (index_written(project_id, scenes, true).seconds < 0) {
            state.SkipWithError("index_project failed");
            return;
        }
        server.reset();
        after = resident_kib();
        anon_after = status_kib("RssAnon");
        peak_growth = peak_rss_kib() - peak_before;
    }
    state.counters["anon_before_mib"] = static_cast<double>(anon_before) / 1024.0;
    state.counters["anon_after_mib"] = static_cast<double>(anon_after) / 1024.0;
    const double before_mib = static_cast<double>(before) / 1024.0, after_mib = static_cast<double>(after) / 1024.0;
    const double bound = 1.2 * before_mib + kStatedCacheMib;
    state.counters["scenes"] = scenes;
    state.counters["rss_before_mib"] = before_mib;
    state.counters["rss_after_mib"] = after_mib;
    state.counters["peak_growth_mib"] = static_cast<double>(peak_growth) / 1024.0;
    state.counters["ratio_after_vs_before"] = before > 0 ? after_mib / before_mib : 0;
    state.SetLabel(fmt::format(
        "resident memory after a forced index of {} books ({} scenes) against before the run (peer); stated cache "
        "{} MiB; goal: rss_after_mib <= 1.2 x rss_before_mib + cache = {:.1f} MiB ({})",
        kBooks, scenes, kStatedCacheMib, bound, after_mib <= bound ? "met" : "NOT met"));
}

}  // namespace

TOLVAN_BENCH_MAIN()
