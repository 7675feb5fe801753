// The operator's dashboard over real HTTP: the server on its own (its rules for hosts, tokens,
// origins, sizes, connections and stalled clients), and tarvex-cli gang serving it while
// simulated panels load.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>  // before Asio, which needs it under C++20

#include <gtest/gtest.h>
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/dashboard/DashboardServer.h"
#include "support/NamedCases.h"
#include "support/PanelSimProcess.h"
#include "support/RunProgram.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace tarvex::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

struct Reply {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
};

// Sends `raw` as it is and reads one response; status 0 when none came.
Reply RawRequest(std::uint16_t port, const std::string& raw) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(raw));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read(socket, buffer, response, ec);
    Reply r;
    if (!ec) {
        r.status = static_cast<int>(response.result_int());
        r.body = response.body();
        for (const auto& field : response) {
            r.headers[std::string(field.name_string())] = std::string(field.value());
        }
    }
    return r;
}

Reply Request(std::uint16_t port, const std::string& method, const std::string& target,
              const std::map<std::string, std::string>& headers = {},
              const std::string& body = {}) {
    std::string raw = method + " " + target + " HTTP/1.1\r\n";
    if (!headers.contains("Host")) {
        raw += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    }
    for (const auto& [name, value] : headers) {
        raw += name + ": " + value + "\r\n";
    }
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return RawRequest(port, raw + body);
}

std::string OriginOf(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::map<std::string, std::string> JsonPost(std::uint16_t port) {
    return {{"Origin", OriginOf(port)}, {"Content-Type", "application/json"}};
}

// A model of two ports, B failed, behind a server on a free loopback port.
struct Served {
    explicit Served(dashboard::DashboardSettings settings = {},
                    dashboard::DashboardActions actions = {})
        : model({"A", "B"}), feed(model), server(feed, std::move(settings), std::move(actions)) {
        std::string why;
        started = server.Start(why);
        EXPECT_TRUE(started) << why;
        production::ResultEvent failed;
        failed.port = "B";
        failed.exitStatus = 1;
        failed.outcome = DownloadOutcome::Failed;
        feed.OnEvent(failed);
    }
    std::uint16_t Port() const { return server.Port(); }

    production::DashboardModel model;
    production::DashboardFeed feed;
    dashboard::DashboardServer server;
    bool started = false;
};

TEST(DashboardServer, ServesThePageAndTheStateOnLoopbackOnly) {
    Served s;
    EXPECT_TRUE(s.server.Url().starts_with("http://127.0.0.1:")) << s.server.Url();
    const Reply page = Request(s.Port(), "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<script src=\"app.js\">"), std::string::npos);
    EXPECT_NE(page.headers.at("Content-Security-Policy").find("default-src 'self'"),
              std::string::npos);
    for (const char* file : {"/app.js", "/style.css", "/index.html"}) {
        EXPECT_EQ(Request(s.Port(), "GET", file).status, 200) << file;
    }
    const Reply state = Request(s.Port(), "GET", "/api/v1/state");
    ASSERT_EQ(state.status, 200);
    const json j = json::parse(state.body);
    EXPECT_EQ(j["ports"][1]["label"], "FAIL");
    EXPECT_EQ(json::parse(Request(s.Port(), "GET", "/api/v1/units").body)["units"].size(), 1U);
    EXPECT_EQ(Request(s.Port(), "GET", "/api/v1/nothing").status, 404);
    EXPECT_EQ(Request(s.Port(), "GET", "/../etc/passwd").status, 404);
    EXPECT_EQ(Request(s.Port(), "DELETE", "/api/v1/state").status, 405);
    // A name of its own pointed at this machine (DNS rebinding) gets nothing without a token.
    EXPECT_EQ(Request(s.Port(), "GET", "/api/v1/state", {{"Host", "evil.example:80"}}).status, 403);
    EXPECT_EQ(Request(s.Port(), "GET", "/", {{"Host", "localhost:1"}}).status, 200);
}

struct PostCase {
    const char* name;
    std::string path;
    std::string body;
    std::string origin;  // "self": this dashboard's; "": none
    std::string type;
    int status;
};

class DashboardPosts : public ::testing::TestWithParam<PostCase> {};

TEST_P(DashboardPosts, OnlyAJsonBodyFromThisDashboardChangesAnything) {
    const PostCase& c = GetParam();
    int stops = 0;
    Served s({}, dashboard::DashboardActions{[&stops] { ++stops; }});
    s.feed.With([](production::DashboardModel& m) { m.Header().unitIdsFromDashboard = true; });
    std::map<std::string, std::string> headers;
    if (!c.origin.empty()) {
        headers["Origin"] = c.origin == "self" ? OriginOf(s.Port()) : c.origin;
    }
    if (!c.type.empty()) {
        headers["Content-Type"] = c.type;
    }
    const Reply r = Request(s.Port(), "POST", c.path, headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(stops, c.path == "/api/v1/stop" && c.status == 200 ? 1 : 0);
}

const std::string kJson = "application/json";
INSTANTIATE_TEST_SUITE_P(
    Dashboard, DashboardPosts,
    ::testing::Values(
        PostCase{"AckOfAFailedTile", "/api/v1/ack", R"({"port":"B"})", "self", kJson, 200},
        PostCase{"AckOfATileThatDidNotFail", "/api/v1/ack", R"({"port":"A"})", "self", kJson, 409},
        PostCase{"AckOfAnUnknownPort", "/api/v1/ack", R"({"port":"Z"})", "self", kJson, 404},
        PostCase{"NoOrigin", "/api/v1/ack", R"({"port":"B"})", "", kJson, 403},
        PostCase{"AnotherPagesOrigin", "/api/v1/stop", "{}", "http://evil.example", kJson, 403},
        PostCase{"AFormInsteadOfJson", "/api/v1/stop", "port=B", "self",
                 "application/x-www-form-urlencoded", 415},
        PostCase{"MalformedJson", "/api/v1/ack", R"({"port":)", "self", kJson, 400},
        PostCase{"JsonThatIsNoObject", "/api/v1/ack", "[1]", "self", kJson, 400},
        PostCase{"Stop", "/api/v1/stop", "{}", "self", kJson, 200},
        PostCase{"AUnitId", "/api/v1/unit-id", R"({"port":"A","unit_id":"SN-0042"})", "self", kJson,
                 200},
        PostCase{"AUnitIdTooLong", "/api/v1/unit-id",
                 R"({"port":"A","unit_id":")" + std::string(65, '7') + "\"}", "self", kJson, 400},
        PostCase{"AUnitIdWithAControlCharacter", "/api/v1/unit-id",
                 R"({"port":"A","unit_id":"SN\u0007"})", "self", kJson, 400},
        PostCase{"NoSuchAction", "/api/v1/reboot", "{}", "self", kJson, 404},
        PostCase{"ABodyTooLarge", "/api/v1/ack", std::string(5000, ' '), "self", kJson, 413}),
    CaseName());

TEST(DashboardServer, AUnitIdIsRefusedWhenTheLineTakesNoneFromTheDashboard) {
    Served s;
    const Reply r = Request(s.Port(), "POST", "/api/v1/unit-id", JsonPost(s.Port()),
                            R"({"port":"A","unit_id":"SN1"})");
    EXPECT_EQ(r.status, 409);
    EXPECT_NE(r.body.find("does not take unit ids"), std::string::npos);
}

TEST(DashboardServer, MalformedAndOversizedRequestsGetA4xx) {
    dashboard::DashboardSettings settings;
    settings.maxHeaderBytes = 1024;
    Served s(settings);
    EXPECT_EQ(RawRequest(s.Port(), "GARBAGE\r\n\r\n").status, 400);
    EXPECT_EQ(RawRequest(s.Port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: x\r\n\r\n")
                  .status,
              400);
    EXPECT_EQ(Request(s.Port(), "GET", "/", {{"X-Big", std::string(2000, 'x')}}).status, 431);
    EXPECT_EQ(Request(s.Port(), "GET", "/api/v1/state").status, 200) << "still serving";
}

TEST(DashboardServer, ATokenIsNeededForEveryRequestAndComparedWhole) {
    dashboard::DashboardSettings settings;
    settings.token = "s3cret-token-0123456789";
    Served s(settings);
    EXPECT_EQ(Request(s.Port(), "GET", "/").status, 401);
    EXPECT_EQ(Request(s.Port(), "GET", "/api/v1/state?token=s3cret-token-012345678").status, 401);
    EXPECT_EQ(Request(s.Port(), "GET", "/api/v1/state?token=s3cret-token-0123456789").status, 200);
    EXPECT_EQ(
        Request(s.Port(), "GET", "/", {{"Authorization", "Bearer s3cret-token-0123456789"}}).status,
        200);
    // With a token any name of the station serves.
    EXPECT_EQ(Request(s.Port(), "GET", "/?token=s3cret-token-0123456789",
                      {{"Host", "station7.line:8080"}})
                  .status,
              200);
    // The token alone does not let another page post: it needs the Origin too.
    EXPECT_EQ(Request(s.Port(), "POST", "/api/v1/stop",
                      {{"Authorization", "Bearer s3cret-token-0123456789"},
                       {"Content-Type", "application/json"}},
                      "{}")
                  .status,
              403);
    EXPECT_TRUE(dashboard::SameToken("abc", "abc"));
    EXPECT_FALSE(dashboard::SameToken("abc", "abd"));
    EXPECT_FALSE(dashboard::SameToken("abc", "abcd"));
    EXPECT_FALSE(dashboard::SameToken("", "a"));
}

TEST(DashboardServer, TheConnectionsAreLimited) {
    dashboard::DashboardSettings settings;
    settings.maxConnections = 2;
    Served s(settings);
    asio::io_context io;
    tcp::socket idle1(io), idle2(io);
    idle1.connect({asio::ip::make_address("127.0.0.1"), s.Port()});
    idle2.connect({asio::ip::make_address("127.0.0.1"), s.Port()});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (s.server.Counters().connections < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(Request(s.Port(), "GET", "/api/v1/state").status, 503);
    idle1.close();
    idle2.close();
    const auto again = std::chrono::steady_clock::now() + 5s;
    while (s.server.Counters().connections > 0 && std::chrono::steady_clock::now() < again) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(Request(s.Port(), "GET", "/api/v1/state").status, 200);
}

TEST(DashboardServer, AStalledClientIsDroppedAndTheOthersKeepTheirStream) {
    dashboard::DashboardSettings settings;
    settings.maxQueueBytes = 64 * 1024;
    Served s(settings);
    asio::io_context io;
    // A browser that asks for the stream and then reads nothing.
    tcp::socket stalled(io);
    stalled.open(tcp::v4());
    stalled.set_option(asio::socket_base::receive_buffer_size(4096));
    stalled.connect({asio::ip::make_address("127.0.0.1"), s.Port()});
    asio::write(stalled, asio::buffer(std::string("GET /api/v1/events HTTP/1.1\r\nHost: "
                                                  "127.0.0.1\r\n\r\n")));
    const auto until = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return done();
    };
    ASSERT_TRUE(until([&] { return s.server.Counters().liveClients == 1; }));

    // The line's side: every event returns at once, however far behind the client is.
    const std::string state(2000, 's');
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 5000 && s.server.Counters().dropped == 0; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        s.feed.OnEvent(production::PortStateEvent{"A", {}, state + std::to_string(i)});
        slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
        std::this_thread::sleep_for(100us);
    }
    EXPECT_TRUE(until([&] { return s.server.Counters().dropped == 1; }));
    const dashboard::DashboardCounters c = s.server.Counters();
    EXPECT_LE(c.peakQueued, settings.maxQueueBytes);
    EXPECT_EQ(c.liveClients, 0U);
    EXPECT_LT(slowest, 100ms) << "an event waited for the client";

    // A client that reads gets its snapshot and then the changes.
    tcp::socket reader(io);
    reader.connect({asio::ip::make_address("127.0.0.1"), s.Port()});
    asio::write(reader, asio::buffer(std::string("GET /api/v1/events HTTP/1.1\r\nHost: "
                                                 "127.0.0.1\r\n\r\n")));
    ASSERT_TRUE(until([&] { return s.server.Counters().liveClients == 1; }));
    s.feed.OnEvent(production::PortStateEvent{"A", {}, "waiting for a panel"});
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.find("\"detail\":\"waiting for a panel\"") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        char buf[4096];
        got.append(buf, reader.read_some(asio::buffer(buf)));
    }
    EXPECT_NE(got.find("text/event-stream"), std::string::npos);
    EXPECT_NE(got.find("event: state\n"), std::string::npos);
    EXPECT_NE(got.find("\"event\":\"port_state\""), std::string::npos);
}

TEST(DashboardServer, AnAddressInUseOrNotAnAddressIsRefused) {
    Served first;
    production::DashboardModel model({"A"});
    production::DashboardFeed feed(model);
    dashboard::DashboardSettings settings;
    settings.port = first.Port();
    dashboard::DashboardServer second(feed, settings);
    std::string why;
    EXPECT_FALSE(second.Start(why));
    EXPECT_EQ(why, "the address is already in use");
    settings.address = "station7";
    dashboard::DashboardServer third(feed, settings);
    EXPECT_FALSE(third.Start(why));
    EXPECT_EQ(why, "not an IP address: station7");
    EXPECT_TRUE(dashboard::IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(dashboard::IsLoopbackAddress("::1"));
    EXPECT_FALSE(dashboard::IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(dashboard::IsLoopbackAddress("localhost"));
}

// --- tarvex-cli gang with --dashboard ------------------------------------------------------

const Strings kH1 = {"--product",  "H1",    "--bootloader", "BL1.2-1",
                     "--firmware", "FW1.5", "--items",      "application,recipe"};

class GangDashboard : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy(std::string(TARVEX_BINARY_DIR) + "/sample-workspace", ws.path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    Strings Args(const Strings& more) const {
        Strings all{"gang", "--sysfs-root", sysfs.path(), "--progress", "lines"};
        all.insert(all.end(), kH1.begin(), kH1.end());
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    // Starts tarvex-cli with its output in a file; the dashboard's port once it printed it.
    std::uint16_t Start(const Strings& args) {
        SpawnActions actions;
        actions.OpenForWriting(1, ws / "gang.out");
        actions.Dup(1, 2);
        actions.ChangeDirectory(ws.path());
        pid = Spawn(ProjectBinary("tarvex-cli"), Args(args), actions);
        const std::regex url("dashboard at http://[^:]+:([0-9]+)/");
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch m;
            const std::string printed = ReadFileText(ws / "gang.out");
            if (std::regex_search(printed, m, url)) {
                return static_cast<std::uint16_t>(std::stoi(m[1]));
            }
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }
    std::optional<int> Wait() {
        const std::optional<int> status = ExitStatusWithin(pid, 60s);
        if (!status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return status;
    }

    TempDir ws;
    TempDir sysfs;
    TempDir out;
    ScopedEnv noExtraPorts{"TARVEX_EXTRA_PORTS", nullptr};
    pid_t pid = -1;
};

TEST_F(GangDashboard, ServesTheRunningGangAndRefusesBadRequestsWithoutStoppingIt) {
    // Paced, so that the requests below arrive while the panels load.
    PanelSimProcess a(
        {"--product-code", "17", "--baud", "38400", "--out", out / "a", "--exit-after-over"});
    PanelSimProcess b(
        {"--product-code", "17", "--baud", "38400", "--out", out / "b", "--exit-after-over"});
    std::ofstream(ws / "token") << "line-7-token-abcdefgh\n";
    const std::uint16_t port =
        Start({"--port", a.port(), "--port", b.port(), "--dashboard", "0.0.0.0:0",
               "--dashboard-token-file", ws / "token", "--report", ws / "r.jsonl"});
    ASSERT_NE(port, 0) << ReadFileText(ws / "gang.out");
    const std::map<std::string, std::string> auth = {
        {"Authorization", "Bearer line-7-token-abcdefgh"}};

    // Not on loopback, so the token is needed.
    EXPECT_EQ(Request(port, "GET", "/api/v1/state").status, 401);
    json state;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const Reply r = Request(port, "GET", "/api/v1/state", auth);
        ASSERT_EQ(r.status, 200);
        state = json::parse(r.body);
        if (state["ports"][0]["state"] == "loading") {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(state["ports"][0]["state"], "loading") << state.dump();
    EXPECT_EQ(state["line"]["command"], "gang");
    EXPECT_EQ(state["line"]["product"], "H1");

    EXPECT_EQ(RawRequest(port, "NONSENSE\r\n\r\n").status, 400);
    std::map<std::string, std::string> post = auth;
    post["Content-Type"] = "application/json";
    post["Origin"] = "http://elsewhere.example";
    EXPECT_EQ(Request(port, "POST", "/api/v1/stop", post, "{}").status, 403);
    post["Origin"] = OriginOf(port);
    EXPECT_EQ(Request(port, "POST", "/api/v1/ack", post, std::string(8000, '{')).status, 413);

    ASSERT_EQ(Wait(), 0) << ReadFileText(ws / "gang.out");
    std::ifstream report(ws / "r.jsonl");
    int records = 0;
    for (std::string line; std::getline(report, line);) {
        EXPECT_EQ(json::parse(line)["outcome"], "complete");
        ++records;
    }
    EXPECT_EQ(records, 2);
}

// The snapshot once `ready` holds for it (polled), else the last one.
json StateWhen(std::uint16_t port, const std::function<bool(const json&)>& ready) {
    json state;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const Reply r = Request(port, "GET", "/api/v1/state");
        if (r.status == 200) {
            state = json::parse(r.body);
            if (ready(state)) {
                break;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return state;
}

bool EveryTileAsks(const json& state) {
    return std::all_of(state["ports"].begin(), state["ports"].end(),
                       [](const json& t) { return t["wants_unit_id"] == true; });
}

TEST_F(GangDashboard, EachPortTakesTheUnitIdTypedIntoItsTile) {
    PanelSimProcess a({"--product-code", "17", "--out", out / "a", "--exit-after-over"});
    PanelSimProcess b({"--product-code", "17", "--out", out / "b", "--exit-after-over"});
    const std::string report = ws / "r.jsonl";
    std::uint16_t port = Start({"--port", a.port(), "--port", b.port(), "--dashboard", "0",
                                "--report", report, "--unit-id-from", "dashboard"});
    ASSERT_NE(port, 0) << ReadFileText(ws / "gang.out");

    // Both tiles ask at once, and the second port's id may come first.
    json state = StateWhen(port, EveryTileAsks);
    ASSERT_TRUE(EveryTileAsks(state)) << state.dump();
    EXPECT_EQ(state["line"]["unit_ids_from_dashboard"], true);
    EXPECT_EQ(state["ports"][0]["state"], "waiting");
    EXPECT_EQ(Request(port, "POST", "/api/v1/unit-id", JsonPost(port),
                      json{{"port", b.port()}, {"unit_id", "SN-B"}}.dump())
                  .status,
              200);
    EXPECT_EQ(Request(port, "POST", "/api/v1/unit-id", JsonPost(port),
                      json{{"port", a.port()}, {"unit_id", "SN-A"}}.dump())
                  .status,
              200);
    ASSERT_EQ(Wait(), 0) << ReadFileText(ws / "gang.out");
    std::map<std::string, std::string> ids;
    std::ifstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const json record = json::parse(line);
        ids[record["port"].get<std::string>()] = record["unit_id"].get<std::string>();
    }
    EXPECT_EQ(ids, (std::map<std::string, std::string>{{a.port(), "SN-A"}, {b.port(), "SN-B"}}));

    // An id that passed before is refused on the tile, which asks again; an interrupt ends the
    // wait, and the panel hears nothing.
    PanelSimProcess c({"--product-code", "17", "--out", out / "c"});
    port = Start({"--port", c.port(), "--dashboard", "0", "--report", report, "--unit-id-from",
                  "dashboard"});
    ASSERT_NE(port, 0) << ReadFileText(ws / "gang.out");
    ASSERT_TRUE(EveryTileAsks(StateWhen(port, EveryTileAsks)));
    EXPECT_EQ(Request(port, "POST", "/api/v1/unit-id", JsonPost(port),
                      json{{"port", c.port()}, {"unit_id", "SN-A"}}.dump())
                  .status,
              200);
    state = StateWhen(port, [](const json& s) {
        return s["ports"][0]["detail"].is_string() && s["ports"][0]["wants_unit_id"] == true &&
               s["ports"][0]["detail"].get<std::string>().find("has passed before") !=
                   std::string::npos;
    });
    EXPECT_EQ(state["ports"][0]["detail"],
              "unit SN-A has passed before in this report; not loaded again (--allow-repeat "
              "loads it)")
        << state.dump();
    ::kill(pid, SIGINT);
    EXPECT_EQ(Wait(), 6) << ReadFileText(ws / "gang.out");
    EXPECT_FALSE(fs::exists(out / "c/03-application-H1.bin"));
}

TEST_F(GangDashboard, IsRefusedBeforeAnyDownloadWhenItCannotServe) {
    PanelSimProcess a({"--product-code", "17", "--out", out / "a"});
    // Another address than loopback without a token is a usage error.
    ProgramResult r =
        RunProgram(ProjectBinary("tarvex-cli"),
                   Args({"--port", a.port(), "--dashboard", "0.0.0.0:8080"}), 30s, ws.path());
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_NE(r.err.find("an address other than loopback needs --dashboard-token-file FILE"),
              std::string::npos)
        << r.err;

    // An address already in use stops the run before the panel hears anything.
    Served taken;
    r = RunProgram(ProjectBinary("tarvex-cli"),
                   Args({"--port", a.port(), "--dashboard", std::to_string(taken.Port())}), 30s,
                   ws.path());
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.err.find("tarvex-cli: --dashboard " + std::to_string(taken.Port()) +
                         ": the address is already in use"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out / "a/03-application-H1.bin"));

    // Unit ids from the dashboard need one.
    r = RunProgram(ProjectBinary("tarvex-cli"),
                   Args({"--port", a.port(), "--unit-id-from", "dashboard"}), 30s, ws.path());
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_NE(r.err.find("--unit-id-from dashboard: the ids are typed into the dashboard's "
                         "tiles; serve it with --dashboard [ADDRESS:]PORT"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace tarvex::test
