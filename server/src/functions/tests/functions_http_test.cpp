// Server functions over real HTTP: the dispatcher's error replies, and push-send against a
// local HTTP receiver standing in for the push service.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <mutex>
#include <thread>

#include "storage/tests/org_fixture.hpp"
#include "support/test_server.hpp"

using namespace tarnel::test;
using namespace tarnel::test::orgs;
namespace json = boost::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

// Accepts HTTP requests on 127.0.0.1 and records them; answers with `status`.
class PushReceiver {
public:
    // Binding to port 0 lets the system pick a free port; port() reads back the one it chose.
    PushReceiver() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0})
    {
        thread_ = std::thread([this] { loop(); });
    }
    // accept blocks in the receiver thread. A throwaway connection wakes it, so loop sees stop_
    // and returns before join.
    ~PushReceiver()
    {
        stop_ = true;
        boost::system::error_code ec;
        asio::ip::tcp::socket s(ioc_);
        s.connect(acceptor_.local_endpoint(), ec); // wake the accept
        thread_.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    // Returns a copy under the lock, because the receiver thread may append at the same time.
    std::vector<bhttp::request<bhttp::string_body>> requests()
    {
        std::lock_guard<std::mutex> l(m_);
        return requests_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(m_);
        requests_.clear();
    }
    // Atomic, because tests set it from the test thread while the receiver thread reads it for
    // each answer.
    std::atomic<int> status{200};

private:
    // Handles one request per connection: it reads one request, records it, answers and closes the
    // socket when s leaves scope. Failed accepts or reads are skipped and leave no record.
    void loop()
    {
        while (!stop_) {
            asio::ip::tcp::socket s(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            if (ec || stop_)
                continue;
            beast::flat_buffer buf;
            bhttp::request<bhttp::string_body> req;
            bhttp::read(s, buf, req, ec);
            if (ec)
                continue;
            {
                std::lock_guard<std::mutex> l(m_);
                requests_.push_back(req);
            }
            // 11 means HTTP/1.1. The JSON body is the same for every status, so a 500 answer still
            // looks like a well-formed reply from the push service.
            bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status.load()), 11};
            res.set(bhttp::field::content_type, "application/json");
            res.body() = R"({"data":[{"status":"ok","id":"x"}]})";
            res.prepare_payload();
            bhttp::write(s, res, ec);
        }
    }
    asio::io_context ioc_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<bhttp::request<bhttp::string_body>> requests_;
};

class FunctionsHttp : public ::testing::Test {
protected:
    // Without a test database (test_pg() empty), nothing is created and SetUp skips every test.
    // The server's push URL points at the local receiver, so no real push service is contacted.
    static void SetUpTestSuite()
    {
        if (test_pg().empty())
            return;
        receiver_ = new PushReceiver();
        db_ = new TestDatabase();
        srv_ = new TestServer(db_->conninfo(),
                              {{"TARNEL_PUSH_URL", "http://127.0.0.1:" + std::to_string(receiver_->port()) + "/"}});
        create(*db_);
        // Only the profiles kPolierA, kAdminA and kAdminB get tokens; kMemberA and kLoner stay
        // without one, which the tests below rely on.
        db_->exec("UPDATE public.profiles SET push_token = 'ExponentPushToken[polier]' WHERE id = '" + kPolierA
                  + "';"
                    "UPDATE public.profiles SET push_token = 'ExponentPushToken[chefin]' WHERE id = '"
                  + kAdminA
                  + "';"
                    "UPDATE public.profiles SET push_token = 'ExponentPushToken[b]' WHERE id = '"
                  + kAdminB + "';");
    }
    static void TearDownTestSuite()
    {
        // On failure, prints the last 8000 characters of the server log, or all of it when it is
        // shorter.
        if (srv_ && ::testing::UnitTest::GetInstance()->failed_test_count() > 0) {
            std::string log = srv_->log();
            std::cerr << "--- server log (end) ---\n" << log.substr(log.size() > 8000 ? log.size() - 8000 : 0) << "\n";
        }
        delete srv_;
        delete db_;
        delete receiver_;
        // Only srv_ is reset, because SetUp tests srv_ alone to decide whether to skip.
        srv_ = nullptr;
    }
    void SetUp() override
    {
        if (!srv_)
            GTEST_SKIP() << "TARNEL_TEST_PG is not set";
        // Reset for every test, so recorded requests and a 500 status from one test do not leak
        // into the next.
        receiver_->clear();
        receiver_->status = 200;
    }
    static HttpResponse push(const std::string &user_id, const json::object &body)
    {
        return srv_->request("POST", "/functions/v1/push-send", json::serialize(body), srv_->mint(user_id));
    }
    static inline PushReceiver *receiver_ = nullptr;
    static inline TestDatabase *db_ = nullptr;
    static inline TestServer *srv_ = nullptr;
};

// Every refusal must carry a string "error" member, including unknown functions (404), a wrong
// method (405), unparsable or non-object bodies (400) and a missing token (401).
TEST_F(FunctionsHttp, DispatcherAnswersErrorsWithAnErrorField)
{
    struct Case {
        std::string method, target, body;
        bool token;
        int status;
    };
    const Case cases[] = {
        {"POST", "/functions/v1/gibt-es-nicht", "{}", true, 404},
        {"GET", "/functions/v1/push-send", "", true, 405},
        {"POST", "/functions/v1/push-send", "{kein json", true, 400},
        {"POST", "/functions/v1/push-send", "[1,2]", true, 400},
        {"POST", "/functions/v1/push-send", R"({"kind":"reminder","recipients":[],"text":"x"})", false, 401},
    };
    for (const auto &c : cases) {
        auto r = srv_->request(c.method, c.target, c.body, c.token ? srv_->mint(kAdminA) : std::string());
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body << ": " << r.body;
        EXPECT_TRUE(r.json().at("error").is_string()) << r.body;
    }
    // A token that does not verify is refused with 401 just like a missing one, and so is a
    // request sent through raw.
    auto forged = srv_->request("POST", "/functions/v1/push-send", "{}", "nicht.ein.token");
    EXPECT_EQ(forged.status, 401);
    EXPECT_TRUE(forged.json().at("error").is_string());
    auto nokey = srv_->raw("POST", "/functions/v1/push-send", "{}");
    EXPECT_EQ(nokey.status, 401);
}

TEST_F(FunctionsHttp, ReminderReachesThePushServiceAsOneRequest)
{
    // kPolierA is listed twice and kMemberA has no token. The expected outcome is one message
    // (sent 1) and one recipient without a token (withoutToken 1). The text's surrounding spaces
    // are gone in the sent body.
    auto r = push(kAdminA, {{"kind", "reminder"},
                            {"recipients", json::array{kPolierA, kMemberA, kPolierA}},
                            {"text", " Bitte trage deine Stunden nach. "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().at("sent").as_int64(), 1);
    EXPECT_EQ(r.json().at("withoutToken").as_int64(), 1);           // the member has no token
    EXPECT_EQ(r.body.find("ExponentPushToken"), std::string::npos); // tokens never leave the server

    auto reqs = receiver_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto &q = reqs.front();
    EXPECT_EQ(q.method(), bhttp::verb::post);
    // The configured URL ends in "/", and the server sends to this path below it.
    EXPECT_EQ(q.target(), "/--/api/v2/push/send");
    EXPECT_EQ(q[bhttp::field::content_type], "application/json");
    EXPECT_EQ(q[bhttp::field::accept], "application/json");
    // Parsing and re-serialising both sides ignores whitespace in the expected literal but still
    // checks the member order.
    EXPECT_EQ(json::serialize(json::parse(q.body())),
              json::serialize(json::parse(R"([{"to":"ExponentPushToken[polier]","sound":"default",
              "title":"Erinnerung von Anna Chefin","body":"Bitte trage deine Stunden nach."}])")));
}

TEST_F(FunctionsHttp, RecipientsAreCheckedAndDerivedInTheDatabase)
{
    // Another Organisation's member is refused and nothing is sent.
    auto foreign = push(kAdminA, {{"kind", "reminder"}, {"recipients", json::array{kPolierA, kAdminB}}, {"text", "x"}});
    // A single recipient from another Organisation refuses the whole request, including the valid
    // kPolierA.
    EXPECT_EQ(foreign.status, 403) << foreign.body;
    EXPECT_TRUE(foreign.json().at("error").is_string());
    EXPECT_EQ(push(kAdminB, {{"kind", "stunden"},
                             {"recipients", json::array{kMemberA}},
                             {"action", "eingetragen"},
                             {"day", "2026-03-02"},
                             {"site", "x"}})
                  .status,
              403);
    // Reminders come from admins and foremen only; a user without Organisation sends nothing.
    EXPECT_EQ(push(kMemberA, {{"kind", "reminder"}, {"recipients", json::array{kPolierA}}, {"text", "x"}}).status, 403);
    EXPECT_EQ(
        push(kLoner, {{"kind", "kolonne"}, {"recipients", json::array{kPolierA}}, {"hours", 8}, {"site", "x"}}).status,
        403);
    // A recipient that is not a UUID is a 400, not a 403.
    EXPECT_EQ(push(kAdminA, {{"kind", "reminder"}, {"recipients", json::array{"kein-uuid"}}, {"text", "x"}}).status,
              400);
    // None of the refused requests above reached the push service.
    EXPECT_TRUE(receiver_->requests().empty());

    // An absence request goes to the admins and foremen of the sender's Organisation, whatever
    // the client lists; the sender's name comes from the profile.
    auto req = push(kMemberA, {{"kind", "absence_request"}, {"recipients", json::array{kAdminB}}, {"text", "Urlaub"}});
    ASSERT_EQ(req.status, 200) << req.body;
    EXPECT_EQ(req.json().at("sent").as_int64(), 2);
    auto reqs = receiver_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    auto msgs = json::parse(reqs.front().body()).as_array();
    ASSERT_EQ(msgs.size(), 2u);
    std::set<std::string> to;
    for (auto &m : msgs) {
        to.insert(std::string(m.at("to").as_string()));
        EXPECT_EQ(m.at("title").as_string(), "Neuer Abwesenheitsantrag");
        EXPECT_EQ(m.at("body").as_string(), "Max Muster: Urlaub");
    }
    // Compared as a set, because the order of the derived recipients is not fixed.
    EXPECT_EQ(to, (std::set<std::string>{"ExponentPushToken[chefin]", "ExponentPushToken[polier]"}));

    // Nobody with a token: nothing is sent, and the count says so.
    receiver_->clear();
    // kMemberA has no token and the sender kPolierA is dropped, so no token remains: sent is 0,
    // withoutToken is 1, and no request goes out.
    auto none =
        push(kPolierA,
             {{"kind", "kolonne"}, {"recipients", json::array{kMemberA, kPolierA}}, {"hours", 8}, {"site", "Keller"}});
    ASSERT_EQ(none.status, 200) << none.body;
    EXPECT_EQ(none.json().at("sent").as_int64(), 0);
    EXPECT_EQ(none.json().at("withoutToken").as_int64(), 1); // the sender is never a recipient
    EXPECT_TRUE(receiver_->requests().empty());
}

TEST_F(FunctionsHttp, APushServiceFailureIsReportedWithoutTokens)
{
    // The push service answers 500 and the server reports 502. Neither the reply nor the server
    // log may contain any token.
    receiver_->status = 500;
    auto r = push(kAdminA, {{"kind", "absence_decision"},
                            {"recipients", json::array{kPolierA}},
                            {"approved", true},
                            {"what", "Urlaub am 03.08.2026"}});
    EXPECT_EQ(r.status, 502) << r.body;
    EXPECT_TRUE(r.json().at("error").is_string());
    EXPECT_EQ(r.body.find("ExponentPushToken"), std::string::npos);
    EXPECT_EQ(srv_->log().find("ExponentPushToken"), std::string::npos);
}

// Tokens must not be selected or filtered through /rest/v1/profiles, must not show in
// profiles_sichtbar, and must not be reachable through the RPC. The authenticated role cannot call
// tarnel.push_tokens; only the server's login role can.
TEST_F(FunctionsHttp, PushTokensAreNeverReadableByClients)
{
    auto own = srv_->request("GET", "/rest/v1/profiles?select=push_token&id=eq." + kPolierA, {}, srv_->mint(kPolierA));
    EXPECT_GE(own.status, 400) << own.body;
    auto filtered = srv_->request("GET", "/rest/v1/profiles?select=id&push_token=not.is.null", {}, srv_->mint(kAdminA));
    EXPECT_GE(filtered.status, 400) << filtered.body;
    auto view = srv_->request("GET", "/rest/v1/profiles_sichtbar?select=push_token", {}, srv_->mint(kAdminA));
    ASSERT_EQ(view.status, 200) << view.body;
    EXPECT_EQ(view.body.find("ExponentPushToken"), std::string::npos);
    auto rpc =
        srv_->request("POST", "/rest/v1/rpc/push_tokens", R"({"p_ids":[")" + kPolierA + R"("]})", srv_->mint(kAdminA));
    EXPECT_GE(rpc.status, 400);
    // db_->exec throws std::runtime_error when the database refuses the call, which is how the
    // refusal shows here.
    EXPECT_THROW(db_->exec("SET ROLE authenticated; SELECT * FROM tarnel.push_tokens(ARRAY['" + kPolierA + "'::uuid])"),
                 std::runtime_error);
    // The server's login role may read them through the function.
    EXPECT_EQ(
        db_->scalar("SET ROLE authenticator; SELECT token FROM tarnel.push_tokens(ARRAY['" + kPolierA + "'::uuid])"),
        "ExponentPushToken[polier]");
}

} // namespace
