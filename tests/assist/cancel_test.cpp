// The AI summary and the memory digest against a model server that takes the
// request and never answers: the writer's cancel ends each at once, and the
// stated time limit ends it in plain words.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "assist/assist.hpp"
#include "assist/assist_fixture.hpp"
#include "assist/assist_internal.hpp"
#include "scripted/scripted_replies.hpp"
#include "settings/settings_file.hpp"
#include "util/uuid.hpp"

namespace tolvan::assist {
namespace {

namespace replies = testing::replies;
using testing::ScriptedReply;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// The connection is taken and the request read; no answer ever comes.
ScriptedReply silent() {
    // The one-minute stall is far longer than the five-second bounds below, so a run that ends in
    // time was ended by a cancel or a limit and not by this text arriving.
    auto reply = replies::ollama_chat("Late.");
    reply.stall = std::chrono::minutes(1);
    return reply;
}

// One book with one chapter and one scene, so that both a scene and a chapter summary have prose
// to send. No chat group is stored, and the digest case still expects its request to go out.
class AssistCancel : public test::AssistProject {
protected:
    AssistCancel() {
        use_scripted_ollama("sum-model");
        const auto book = new_uuid();
        chapter = new_uuid();
        scene = new_uuid();
        run("INSERT INTO books (id, name, sort_order) VALUES (?1, 'Night', 0)", book);
        run("INSERT INTO chapters (id, book_id, name, sort_order) VALUES (?1, ?2, 'One', 0)", chapter, book);
        run("INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path) VALUES (?1, ?2, 0, ?3)", scene, chapter,
            "manuscripts/" + scene + ".md");
        // The file has to sit at the path stored in the scene row, because a scene without text is
        // refused before a request is made. The stream creates no folders, so manuscripts/ must
        // already exist.
        std::ofstream(dir / "manuscripts" / (scene + ".md")) << "<p>Ada runs.</p>";
    }

    std::string chapter;
    std::string scene;
};

TEST_F(AssistCancel, ACancelEndsTheWaitAtOnceAndReachesOnlyItsProject) {
    const struct {
        const char* name;
        std::string command;
        json args;
        std::string cancel;
        std::string message;
    } cases[] = {
        {"scene summary",
         "generate_ai_summary",
         {{"projectId", project_id}, {"targetType", "scene"}, {"targetId", scene}},
         "cancel_ai_summary",
         "Invalid project: " + std::string(summary_cancelled_text)},
        {"chapter summary",
         "generate_ai_summary",
         {{"projectId", project_id}, {"targetType", "chapter"}, {"targetId", chapter}},
         "cancel_ai_summary",
         "Invalid project: " + std::string(summary_cancelled_text)},
        {"memory digest",
         "generate_memory_from_chat",
         {{"projectId", project_id}, {"groupId", "g1"}},
         "cancel_memory_generation",
         "Invalid project: " + std::string(memory_cancelled_text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty record makes the wait for one request below mean this case's own
        // request.
        server.reset();
        server.script("POST", "/api/chat", silent());
        // The command blocks the test's thread until it ends, so the cancels have to come from a
        // second one. A failed ASSERT in here leaves only this lambda, and then no cancel is sent.
        std::thread writer([&] {
            // The cancel must find the run under way. One sent earlier would have nothing to end,
            // and it does not carry over to a later run.
            ASSERT_TRUE(server.wait_for_requests(1, Millis{5000}));
            // Another project's cancel, and the other kind's, leave this run alone.
            ok(c.cancel, {{"projectId", new_uuid()}});
            ok(c.cancel == "cancel_ai_summary" ? "cancel_memory_generation" : "cancel_ai_summary",
               {{"projectId", project_id}});
            // If either foreign cancel had ended the run, it would be over well before these 300
            // ms, and the lower bound on the elapsed time would fail.
            std::this_thread::sleep_for(Millis{300});
            ok(c.cancel, {{"projectId", project_id}});
        });
        // Taken before the command starts, so the span holds the whole pause of the writer thread.
        const auto started = Clock::now();
        const auto text = error(c.command, c.args);
        writer.join();
        EXPECT_EQ(text, c.message);
        EXPECT_GT(Clock::now() - started, Millis{300});
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    }
    // A cancel with nothing running is no failure, and the next run is not cancelled by it.
    ok("cancel_ai_summary", {{"projectId", project_id}});
    server.reset();
    server.script("POST", "/api/chat", replies::ollama_chat("- Ada runs."));
    EXPECT_EQ(ok("generate_ai_summary", {{"projectId", project_id}, {"targetType", "scene"}, {"targetId", scene}}),
              "- Ada runs.");
}

TEST_F(AssistCancel, AModelSilentPastTheLimitIsGivenUpInPlainWords) {
    server.script("POST", "/api/chat", silent());
    auto loaded = settings::load_settings();
    ASSERT_TRUE(loaded);
    providers::ChatRequest request;
    request.model = "sum-model";
    request.messages = {providers::new_chat_message(providers::ChatRole::User, "Hi")};
    const auto started = Clock::now();
    // Calls the shared request function directly, because the limit can then be 1000 ms. The first
    // text opens the failure message, and the limit ends it as "1 second", in the singular.
    auto answer = ask_for_answer(*loaded, std::move(request),
                                 {"AI summary generation failed", summary_cancelled_text, {}, Millis{1000}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              AppError::invalid("AI summary generation failed: the model did not answer within 1 second."));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

TEST_F(AssistCancel, ANulTheModelWritesIsNotInTheAnswer) {
    // The length of 12 counts the NUL: five bytes before it, itself, and six after it. Without the
    // length the string would end at "- Ada", and the test would send no NUL at all.
    server.script("POST", "/api/chat", replies::ollama_chat(std::string("- Ada\0 runs.", 12)));
    EXPECT_EQ(ok("generate_ai_summary", {{"projectId", project_id}, {"targetType", "scene"}, {"targetId", scene}}),
              "- Ada runs.");
}

}  // namespace
}  // namespace tolvan::assist
