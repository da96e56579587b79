// The update check against a real server on 127.0.0.1: the request it sends, the status texts
// it reports for each kind of answer, refused connections and unknown names, and an abort while
// the server keeps silent. The version-line rules are checked on their own first.

#include "core/update/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/update/version_file.h"
#include "tests/support/local_http_server.h"

namespace vellora {
namespace {

// This product name fills the "latest version" texts, and the expected request path holds it in
// lower case without its spaces, as vellorarescuetoolsuite.
constexpr const char* kProduct = "Vellora Rescue Tool Suite";
constexpr const char* kWebHost = "www.tarnwick.example";
constexpr const char* kWebAddress = "http://www.tarnwick.example";
// The header ends with its blank line, so whatever a test appends to it is the body.
constexpr const char* kHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

const std::string kChecking = "Checking for a new version of Vellora Rescue Tool Suite\r\n\r\n";
const std::string kConnecting = "Connecting to http://www.tarnwick.example ...\r\n";
// Built from kConnecting, so it has to stand below it: strings in one file are initialised in the
// order they are defined.
const std::string kExchanged = kConnecting + "Connected\r\nGetting information\r\n";
const std::string kCannotConnect =
    "Cannot connect to Tarnwick\r\n"
    "Please check your internet connection, firewall and Windows firewall settings\r\n"
    "Please visit http://www.tarnwick.example to download the latest version\r\n";
// Ends a check that was aborted, or whose answer has no blank line closing the header; an empty
// answer counts as the latter.
const std::string kFailedVisit =
    "Failed\r\nPlease visit http://www.tarnwick.example to download the latest version\r\n";
// Ends a check whose header was complete but whose body gave no usable version line, or whose
// answer was too long.
const std::string kFailureRecommendation =
    "Getting information failed.\r\nWe recommend you to visit http://www.tarnwick.example, to "
    "download and install the latest version\r\n";
const std::string kNewerAvailable =
    "You have Vellora Rescue Tool Suite 1.1\r\nWe recommend you to visit "
    "http://www.tarnwick.example, to download and install the latest version\r\n\r\n";
std::string Latest(const std::string& version) {
    return "The latest version of Vellora Rescue Tool Suite is " + version + "\r\n";
}

// Keeps every post in order. A check may post from another thread while the test polls, so both
// sides take the mutex.
class RecordingSink : public UpdateStatusSink {
  public:
    void PostStatus(const std::string& statusText, CheckProgress progress) override {
        const std::lock_guard lock(m_mutex);
        m_posts.emplace_back(statusText, progress);
    }
    // Returns a copy made under the lock, so callers can walk it while the check goes on posting.
    std::vector<std::pair<std::string, CheckProgress>> Posts() const {
        const std::lock_guard lock(m_mutex);
        return m_posts;
    }
    // The texts of all posts, and that only the last one ended the check.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        const auto posts = Posts();
        for (std::size_t i = 0; i < posts.size(); ++i) {
            // With three posts, 0 and 1 must be Running and 2 Ended; a check that ends twice, or
            // never, fails here.
            EXPECT_EQ(posts[i].second,
                      i + 1 == posts.size() ? CheckProgress::Ended : CheckProgress::Running)
                << "post " << i;
            texts.push_back(posts[i].first);
        }
        return texts;
    }
    // Goes through Texts(), so asking for the final text also checks the progress value of each
    // post. Without posts it is empty.
    std::string Final() const {
        const auto texts = Texts();
        return texts.empty() ? std::string() : texts.back();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, CheckProgress>> m_posts;
};

// Only the connection goes to the local port. The web host and address stay those of the site, so
// requests and status texts can be compared with fixed strings.
UpdateServer ServerAt(std::uint16_t port, std::string addressName = "127.0.0.1") {
    return {std::move(addressName), port, kWebHost, kWebAddress};
}

// An entry holds the version offered, the version the line speaks to, and an optional text.
// nullopt means that the line is dropped.
struct VersionCase {
    const char* line;
    std::optional<VersionEntry> entry;
};

TEST(VersionFileTest, VersionLinesFollowTheFieldAndPieceRules) {
    const VersionCase cases[] = {
        {"1.2;1.1;see site", VersionEntry{{1, 2}, {1, 1}, "see site"}},
        {"1.10;1.9", VersionEntry{{1, 10}, {1, 9}, ""}},
        // Empty fields are skipped, extra fields ignored.
        {";;1.2;1.1", VersionEntry{{1, 2}, {1, 1}, ""}},
        {"1.2;;1.1;;text;more", VersionEntry{{1, 2}, {1, 1}, "text"}},
        // A missing minor is 0; pieces after the second, and empty pieces, do not count.
        {"2;1.1", VersionEntry{{2, 0}, {1, 1}, ""}},
        {"1.2.3;.5", VersionEntry{{1, 2}, {5, 0}, ""}},
        // Numbers are their leading digits, 0 without any, kept in 16 bits.
        {"1a.2b;x.y;t", VersionEntry{{1, 2}, {0, 0}, "t"}},
        {"70000.65536;1.99999999999999999999", VersionEntry{{4464, 0}, {1, 0xFFFF}, ""}},
        // Dropped: one field, or a version without any piece.
        {"2", std::nullopt},
        {"...;1.1;text", std::nullopt},
        {";;;", std::nullopt},
        {"", std::nullopt},
    };
    // The 16-bit case: 70000 - 65536 = 4464 and 65536 becomes 0. The long run of nines gives
    // 0xFFFF because its low 16 bits are all ones.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseVersionLine(c.line), c.entry) << c.line;
    }
}

TEST(UpdateCheckTest, SendsTheExactRequestAndReportsEachStep) {
    test::LocalHttpServer server(std::string(kHeader) + "Note\n\n1.1;1.0\n");
    ASSERT_NE(server.Port(), 0);
    RecordingSink sink;
    std::atomic<int> abort{0};
    // By name, through the resolver.
    CheckForUpdates(sink, abort, ServerAt(server.Port(), "localhost"), kProduct);

    // The request is recorded by the server's side, so wait for it before reading it.
    ASSERT_TRUE(server.WaitForRequest(2000));
    // The request line carries the full web address, not just a path, and neither it nor the Host
    // line shows the local name or port actually connected to.
    EXPECT_EQ(server.Request(),
              "GET http://www.tarnwick.example/www/download/vellorarescuetoolsuite/Version.Txt "
              "HTTP/1.0\r\n"
              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
              "User-Agent: Mozilla/4.0\r\n"
              "Host: www.tarnwick.example\r\n"
              "Pragma: no-cache\r\n"
              "\r\n");
    // Each post is the whole text to show, not an addition: kChecking is gone by the second post,
    // and the last one drops the connection lines. The offered 1.1 equals the running version, so
    // no download is recommended.
    const std::vector<std::string> expected{
        kChecking,
        kConnecting,
        kConnecting + "Connected\r\n",
        kExchanged,
        "Note\r\n\r\n\r\n" + Latest("1.1") + "You have the latest version\r\n",
    };
    EXPECT_EQ(sink.Texts(), expected);
}

struct AnswerCase {
    const char* name;
    std::string answer;
    std::string status;  // the final status text
};

TEST(UpdateCheckTest, JudgesEachKindOfAnswer) {
    const std::string h = kHeader;
    // The body is a note, an empty line, then version lines. The highest first field is reported,
    // so 1.10 beats 1.9. If it is above 1.1, the recommendation follows unless a line speaks to
    // 1.1 and has a text: 1.2;1.1;see site stops after the version, while 1.2;1.1 alone
    // recommends. The body needs bare \n line ends, as the CR LF case finds no version. The
    // oversized answer starts with a valid line and still fails, so it is refused whole instead of
    // being cut.
    const AnswerCase cases[] = {
        {"note and a line that speaks to 1.1 with a text",
         h + "  A faster scan is out. \n\n\n1.2;1.1;see site\n1.1;1.0;old\n",
         "A faster scan is out.\r\n\r\n\r\n" + Latest("1.2")},
        {"no line speaks to 1.1", h + "Note\n\n1.2;1.0;see site\n1.1;1.0;old\n",
         "Note\r\n\r\n\r\n" + Latest("1.2") + kNewerAvailable},
        {"a line speaks to 1.1 without a text", h + "\n\n;;1.2;1.1\n",
         Latest("1.2") + kNewerAvailable},
        {"minors compare as numbers", h + "\n\n1.9;1.0\n1.10;1.0\n1.2;1.0\n",
         Latest("1.10") + kNewerAvailable},
        {"a one-field line is dropped", h + "\n\n2\n1.0;1.0\n",
         Latest("1.0") + "You have the latest version\r\n"},
        {"a missing minor is 0", h + "\n\n2;1.1\n", Latest("2.0") + kNewerAvailable},
        {"highest 1.1", h + "\n\n1.1;1.0;x\n1.0;0.9\n",
         Latest("1.1") + "You have the latest version\r\n"},
        {"highest 1.0", h + "\n\n1.0;0.9\n", Latest("1.0") + "You have the latest version\r\n"},
        {"highest 0.9", h + "\n\n0.9;0.9\n", Latest("0.9") + "You have the latest version\r\n"},
        {"no blank line after the header",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nNote\n\n1.2;1.1\n",
         kExchanged + kFailedVisit},
        {"CR LF line ends", h + "Note\r\n\r\n1.2;1.1;see site\r\n",
         kExchanged + kFailureRecommendation},
        {"no line taken", h + "Note\n\nnothing here\n2\n", kExchanged + kFailureRecommendation},
        {"an error page", "HTTP/1.0 404 Not Found\r\n\r\n<html><body>Not Found</body></html>",
         kExchanged + kFailureRecommendation},
        {"an empty answer", "", kExchanged + kFailedVisit},
        {"an answer beyond 1 MiB", h + "Note\n\n1.2;1.0\n" + std::string(kMaxAnswerBytes, 'x'),
         kExchanged + kFailureRecommendation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Server, sink and abort flag are new for each case, so no post or request carries over.
        test::LocalHttpServer server(c.answer);
        ASSERT_NE(server.Port(), 0);
        RecordingSink sink;
        std::atomic<int> abort{0};
        CheckForUpdates(sink, abort, ServerAt(server.Port()), kProduct);
        EXPECT_EQ(sink.Final(), c.status);
    }
}

TEST(UpdateCheckTest, NoConnectionEndsWithTheThreeFailureLines) {
    test::RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    // The second case fails while the name is resolved, before the port matters; the .invalid
    // domain is reserved and never resolves.
    const std::pair<const char*, UpdateServer> cases[] = {
        {"refused", ServerAt(refusing.Port())},
        {"unknown name", ServerAt(refusing.Port(), "no-such-host.invalid")},
    };
    for (const auto& [name, server] : cases) {
        SCOPED_TRACE(name);
        RecordingSink sink;
        std::atomic<int> abort{0};
        CheckForUpdates(sink, abort, server, kProduct);
        // Both failures give the same three posts, and "Connected" never appears.
        const std::vector<std::string> expected{kChecking, kConnecting,
                                                kConnecting + kCannotConnect};
        EXPECT_EQ(sink.Texts(), expected);
    }
}

// Runs a check on its own thread until it has sat in `stage` for several empty waits, aborts
// it, and returns how long the check took to end.
std::chrono::steady_clock::duration AbortAfter(RecordingSink& sink, const UpdateServer& server,
                                               const std::string& stage) {
    // The check's thread holds references to this flag and to the sink, so both must outlive it;
    // the join below ensures that.
    std::atomic<int> abort{0};
    std::thread check([&] { CheckForUpdates(sink, abort, server, kProduct); });
    const auto start = std::chrono::steady_clock::now();
    // The emptiness test comes first because back() on an empty vector is undefined. The five
    // seconds keep a check that never reaches the stage from hanging the test.
    while ((sink.Posts().empty() || sink.Posts().back().first != stage) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // 350 ms spans three full 100 ms waiting steps, so the abort meets a check that has already
    // gone round its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    // Still waiting there.
    EXPECT_EQ(sink.Posts().back(), std::make_pair(stage, CheckProgress::Running));
    // Taken before the flag is set, so the result covers the whole delay up to the thread's end.
    const auto asked = std::chrono::steady_clock::now();
    abort = 1;
    check.join();
    return std::chrono::steady_clock::now() - asked;
}

TEST(UpdateCheckTest, AbortEndsTheCheckWithinAStep) {
    // The silent server lets the check connect and send, then leaves it waiting for an answer; the
    // stalled port holds it one stage earlier, in the connection attempt.
    test::LocalHttpServer silent("", test::LocalHttpServer::Behaviour::Silent);
    test::StalledPort stalled;
    ASSERT_NE(silent.Port(), 0);
    ASSERT_NE(stalled.Port(), 0);
    const struct {
        const char* name;
        UpdateServer server;
        std::string stage;  // the status the check waits in
    } cases[] = {
        {"a server that never answers", ServerAt(silent.Port()), kExchanged},
        {"a connection attempt that never completes", ServerAt(stalled.Port()), kConnecting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        const auto took = AbortAfter(sink, c.server, c.stage);
        // One 100 ms step, with room for a busy machine.
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        // An abort keeps the text of the stage it hit and adds the "Failed" lines. Even during the
        // connection attempt it does not give kCannotConnect, which is kept for real connection
        // failures.
        EXPECT_EQ(sink.Final(), c.stage + kFailedVisit);
    }
}

TEST(UpdateCheckTest, EnvironmentPointsTheCheckAtAnotherServer) {
    ::setenv("VELLORA_UPDATE_HOST", "127.0.0.1", 1);
    ::setenv("VELLORA_UPDATE_PORT", "8080", 1);
    UpdateServer server = UpdateServerSettings();
    EXPECT_EQ(server.addressName, "127.0.0.1");
    EXPECT_EQ(server.port, 8080);
    // The variables move only the connection; the host named in the request stays the built-in
    // one.
    EXPECT_EQ(server.webHost, VELLORA_UPDATE_WEB_HOST);

    // 0 and 65536 lie just outside the valid range, 80x has a trailing letter, and the last is
    // empty. Each gives the default port 80, not the 8080 read before.
    for (const char* bad : {"0", "65536", "80x", ""}) {
        ::setenv("VELLORA_UPDATE_PORT", bad, 1);
        EXPECT_EQ(UpdateServerSettings().port, 80) << bad;
    }
    ::unsetenv("VELLORA_UPDATE_HOST");
    ::unsetenv("VELLORA_UPDATE_PORT");
    // The environment belongs to the whole process, so the variables are removed again, which also
    // shows that the built-in address returns.
    EXPECT_EQ(UpdateServerSettings().addressName, VELLORA_UPDATE_ADDRESS_NAME);
}

}  // namespace
}  // namespace vellora
