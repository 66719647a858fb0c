// File storage over real HTTP: the real server on a fresh database, storage-sign decided by
// storage.authorize under the caller's role, signed addresses, Range, expiry, tampering,
// traversal attempts, and list/deletePrefix confined to the caller's folder.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/jwt.hpp"
#include "storage/tests/org_fixture.hpp"
#include "support/test_server.hpp"

using namespace tarnel::test;
using namespace tarnel::test::orgs;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// All tests share one database, one server and one temporary folder, so files and rows written by
// one test stay visible to later ones; the tests keep this harmless by using distinct paths.
class StorageHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // When test_pg() is empty, srv_ stays null, and SetUp then skips every test instead of
        // failing it.
        if (test_pg().empty())
            return;
        // mkdtemp rewrites the XXXXXX in place and returns null on failure, so tmpl holds the
        // created folder's name afterwards.
        char tmpl[] = "/tmp/tarnel-storage-http-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        db_ = new TestDatabase();
        // Files are stored below dir_/files, and uploads are capped at 100000 bytes, which
        // UploadsOverTheLimitAreRefused probes from both sides.
        srv_ = new TestServer(db_->conninfo(), {{"TARNEL_STORAGE_DIR", (dir_ / "files").string()},
                                                {"TARNEL_STORAGE_MAX_BYTES", "100000"}});
        create(*db_);
    }
    static void TearDownTestSuite()
    {
        // failed_test_count covers the whole run, not just this suite. On any failure, at most the
        // last 40000 characters of the server log are printed before the server is deleted.
        if (srv_ && ::testing::UnitTest::GetInstance()->failed_test_count() > 0) {
            std::string log = srv_->log();
            std::cerr << "--- server log (end) ---\n"
                      << log.substr(log.size() > 40000 ? log.size() - 40000 : 0) << "\n";
        }
        delete srv_;
        delete db_;
        // Resetting the pointers to null makes SetUp skip rather than use freed objects if the
        // suite is set up again without a database.
        srv_ = nullptr;
        db_ = nullptr;
        // dir_ stays empty when the suite was skipped, so nothing is removed in that case.
        if (!dir_.empty())
            fs::remove_all(dir_);
    }
    void SetUp() override
    {
        if (!srv_)
            GTEST_SKIP() << "TARNEL_TEST_PG is not set";
    }

    // Posts the JSON body to the storage-sign function with the given token as the caller. The
    // anonymous-caller check below passes an empty token here.
    static HttpResponse sign(const std::string &token, const json::object &body)
    {
        return srv_->request("POST", "/functions/v1/storage-sign", json::serialize(body), token);
    }
    // mint produces a token for the given account id; it serves as the caller identity in sign.
    static std::string user(const std::string &id) { return srv_->mint(id); }
    // The address's path and query on the test server (the configured public address has port 0).
    static std::string target(const std::string &url) { return url.substr(url.find("/storage/v1/")); }
    // Signing failures are recorded with EXPECT rather than ASSERT, because gtest's ASSERT macros
    // cannot be used in a function that returns a value. On failure the helper returns an empty
    // target.
    static std::string signed_url(const std::string &token, const std::string &action, const std::string &bucket,
                                  const std::string &path)
    {
        auto r = sign(token, {{"action", action}, {"bucket", bucket}, {"path", path}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? target(std::string(r.json().at("url").as_string())) : std::string();
    }
    // Signs a put address and uploads to it in one step. The Content-Type sent becomes the stored
    // type that later GETs return.
    static HttpResponse put(const std::string &token, const std::string &bucket, const std::string &path,
                            const std::string &bytes, const std::string &type = "image/jpeg")
    {
        return srv_->raw("PUT", signed_url(token, "put", bucket, path), bytes, {{"Content-Type", type}});
    }
    // symlink_status inspects the link itself, and the iterator does not descend into linked
    // folders, so links are not counted. Used to prove that refused writes left nothing on disk.
    static std::size_t files_under(const fs::path &p)
    {
        std::size_t n = 0;
        for (auto &e : fs::recursive_directory_iterator(p))
            if (fs::is_regular_file(e.symlink_status()))
                ++n;
        return n;
    }

    // db_ and srv_ are raw pointers owned by the fixture: created in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static inline fs::path dir_;
    static inline TestDatabase *db_ = nullptr;
    static inline TestServer *srv_ = nullptr;
};

TEST_F(StorageHttp, PutGetRoundTripWithRangeAndOneUploadPerAddress)
{
    const std::string path = kOrgA + "/projekt-1/foto 1.jpg";
    std::string bytes;
    // 5000 bytes of varying content (i * 7 truncated to char), so a range served from the wrong
    // offset shows up as a body mismatch.
    for (int i = 0; i < 5000; ++i)
        bytes += static_cast<char>(i * 7);
    std::string put_target = signed_url(user(kMemberA), "put", "project-photos", path);
    auto up = srv_->raw("PUT", put_target, bytes, {{"Content-Type", "image/jpeg"}});
    ASSERT_EQ(up.status, 200) << up.body;
    // The upload also records a storage.objects row. The expected string is size, content type and
    // uploader joined by spaces, here "5000 image/jpeg " followed by kMemberA.
    EXPECT_EQ(db_->scalar("SELECT size || ' ' || content_type || ' ' || owner FROM storage.objects WHERE name = '"
                          + path + "'"),
              "5000 image/jpeg " + kMemberA);
    // The same upload address is good for one upload only.
    EXPECT_EQ(srv_->raw("PUT", put_target, "anders", {{"Content-Type", "image/jpeg"}}).status, 403);

    // A colleague of the same Organisation reads it.
    std::string get_target = signed_url(user(kAdminA), "get", "project-photos", path);
    auto got = srv_->raw("GET", get_target);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body, bytes);
    EXPECT_EQ(got.header("content-type"), "image/jpeg");
    EXPECT_EQ(got.header("accept-ranges"), "bytes");

    struct RangeCase {
        std::string header;
        int status;
        std::string content_range;
        std::string body;
    };
    const RangeCase ranges[] = {
        {"bytes=10-19", 206, "bytes 10-19/5000", bytes.substr(10, 10)},
        {"bytes=4990-", 206, "bytes 4990-4999/5000", bytes.substr(4990)},
        {"bytes=-5", 206, "bytes 4995-4999/5000", bytes.substr(4995)},
        {"bytes=4999-99999", 206, "bytes 4999-4999/5000", bytes.substr(4999)},
        {"bytes=5000-", 416, "bytes */5000", ""},
        {"bytes=0-1,5-6", 200, "", bytes}, // several ranges: the whole file
        {"items=0-1", 200, "", bytes},
    };
    for (const auto &c : ranges) {
        auto r = srv_->raw("GET", get_target, {}, {{"Range", c.header}});
        EXPECT_EQ(r.status, c.status) << c.header;
        EXPECT_EQ(r.header("content-range"), c.content_range) << c.header;
        // For 416 only the status and Content-Range are checked, not the body.
        if (c.status != 416)
            EXPECT_EQ(r.body, c.body) << c.header;
    }
    // HEAD without a Range header reports the full length.
    auto head = srv_->raw("HEAD", get_target);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "5000");

    // Uploading again (a fresh address) replaces the file atomically.
    ASSERT_EQ(put(user(kMemberA), "project-photos", path, "neu", "text/plain").status, 200);
    // Reads through a newly signed address. The second upload must replace the type image/jpeg
    // with text/plain, as well as the bytes.
    auto again = srv_->raw("GET", signed_url(user(kAdminA), "get", "project-photos", path));
    EXPECT_EQ(again.body, "neu");
    EXPECT_EQ(again.header("content-type"), "text/plain");
}

TEST_F(StorageHttp, DownloadAddressDefaultsToOneHourAndExpires)
{
    const std::string path = kOrgA + "/p/ablauf.txt";
    ASSERT_EQ(put(user(kAdminA), "org-documents", path, "x", "text/plain").status, 200);
    auto r = sign(user(kAdminA), {{"action", "get"}, {"bucket", "org-documents"}, {"path", path}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Without expiresIn, the response reports 3600 seconds.
    EXPECT_EQ(r.json().at("expiresIn").as_int64(), 3600);
    std::string url(r.json().at("url").as_string());
    // The token is taken as everything after token=, so it must be the last query parameter.
    std::string token = url.substr(url.find("token=") + 6);
    // The part before the dot is base64url JSON whose field e holds the absolute expiry in
    // seconds.
    auto payload = json::parse(*tarnel::jwt::base64url_decode(token.substr(0, token.find('.'))));
    // Subtracting the current time must land between 3590 and 3600; the ten-second slack covers
    // the time between signing and this check.
    auto exp = payload.at("e").as_int64() - tarnel::jwt::now_seconds();
    EXPECT_GE(exp, 3590);
    EXPECT_LE(exp, 3600);

    auto short_lived =
        sign(user(kAdminA), {{"action", "get"}, {"bucket", "org-documents"}, {"path", path}, {"expiresIn", 1}});
    ASSERT_EQ(short_lived.status, 200);
    std::string t = target(std::string(short_lived.json().at("url").as_string()));
    // With expiresIn 1, sleeping 2100 ms leaves more than a second past the expiry.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto late = srv_->raw("GET", t);
    EXPECT_EQ(late.status, 403);
    // The refusal body is JSON with statusCode as a string and a message text.
    EXPECT_EQ(late.json().at("statusCode").as_string(), "403");
    EXPECT_TRUE(late.json().at("message").is_string());

    // Zero, a negative number, a string, a fraction and 99999999 are all refused with 400, so
    // expiresIn must be a positive whole JSON number below some upper bound.
    for (auto bad : {json::value(0), json::value(-5), json::value("3600"), json::value(1.5), json::value(99999999)})
        EXPECT_EQ(
            sign(user(kAdminA), {{"action", "get"}, {"bucket", "org-documents"}, {"path", path}, {"expiresIn", bad}})
                .status,
            400)
            << json::serialize(bad);
}

TEST_F(StorageHttp, AlteredOrMisusedAddressesAreRefused)
{
    const std::string path = kOrgA + "/p/echt.txt", other = kOrgA + "/p/anders.txt";
    ASSERT_EQ(put(user(kAdminA), "org-documents", path, "echt", "text/plain").status, 200);
    ASSERT_EQ(put(user(kAdminA), "org-documents", other, "anders", "text/plain").status, 200);
    std::string get_target = signed_url(user(kAdminA), "get", "org-documents", path);
    // The token is pulled out so it can be replayed against another path and another method.
    std::string token = get_target.substr(get_target.find("token=") + 6);

    // The token of one file on another file's address, on PUT, and with a forged payload.
    std::string other_target = "/storage/v1/object/sign/org-documents/" + other + "?token=" + token;
    EXPECT_EQ(srv_->raw("GET", other_target).status, 403);
    EXPECT_EQ(srv_->raw("PUT", get_target, "überschrieben").status, 403);
    // The payload names the other file with a far expiry, but the signature part after the dot was
    // made over the original payload, so the server refuses it with 403.
    json::object forged{{"m", "GET"}, {"b", "org-documents"}, {"p", other}, {"e", tarnel::jwt::now_seconds() + 99999}};
    std::string forged_token = tarnel::jwt::base64url_encode(json::serialize(forged)) + token.substr(token.find('.'));
    EXPECT_EQ(srv_->raw("GET", "/storage/v1/object/sign/org-documents/" + other + "?token=" + forged_token).status,
              403);
    // With the query cut off there is no token at all, which is a malformed request (400) rather
    // than a refusal.
    EXPECT_EQ(srv_->raw("GET", get_target.substr(0, get_target.find('?'))).status, 400);
    // One extra character on the token changes its signature part, giving 403.
    EXPECT_EQ(srv_->raw("GET", get_target + "x").status, 403);
    // Signed addresses do not accept DELETE at all (405).
    EXPECT_EQ(srv_->raw("DELETE", get_target).status, 405);
    // Nothing was changed by the refused PUT.
    EXPECT_EQ(srv_->raw("GET", get_target).body, "echt");
}

TEST_F(StorageHttp, TraversalAndForeignPathsAreRefusedAndNothingIsWrittenOutside)
{
    // Baseline file count; the one permitted private upload below must be the only addition.
    const std::size_t before = files_under(dir_);
    struct Case {
        std::string bucket, path;
        int status;
    };
    const std::string own = kOrgA + "/p/";
    // Malformed paths and unknown or traversing bucket names give 400. Well-formed paths the
    // caller may not write give 403. kOrgA.substr(0, 20) is a truncated id, so it matches no
    // folder, and 300 characters exceed the segment length limit.
    const Case cases[] = {
        {"project-photos", own + "../../x.jpg", 400},
        {"project-photos", "../" + own + "x.jpg", 400},
        {"project-photos", kOrgA + "/../" + kOrgB + "/x.jpg", 400},
        {"project-photos", own + "a//x.jpg", 400},
        {"project-photos", own + "a\\..\\x.jpg", 400},
        {"project-photos", "/" + own + "x.jpg", 400},
        {"project-photos", "/etc/passwd", 400},
        {"project-photos", own + std::string("x\0y", 3), 400},
        {"project-photos", own + std::string(300, 'a'), 400},
        {"project-photos", own + "./x.jpg", 400},
        {"project-photos", "", 400},
        {"project-photos", kOrgB + "/p/x.jpg", 403}, // another Organisation's folder
        {"project-photos", kOrgA.substr(0, 20) + "/x.jpg", 403},
        {"project-photos", "x.jpg", 403},               // outside every folder
        {"private-photos", kOrgA + "/p/x.jpg", 403},    // private photos belong to the user
        {"private-photos", kAdminA + "/p/x.jpg", 403},  // another user's folder
        {"tarnel-storage", "desktop/latest.json", 403}, // update files: service only
        {"unbekannt", own + "x.jpg", 400},
        {"../project-photos", own + "x.jpg", 400},
    };
    for (const auto &c : cases) {
        auto r = sign(user(kMemberA), {{"action", "put"}, {"bucket", c.bucket}, {"path", c.path}});
        EXPECT_EQ(r.status, c.status) << c.bucket << " '" << c.path << "': " << r.body;
        // Every refusal carries an error string in its JSON body.
        if (r.status >= 400) {
            EXPECT_TRUE(r.json().at("error").is_string()) << r.body;
        }
    }
    // Signed-address routes check the path themselves as well.
    for (const std::string &t :
         std::vector<std::string>{"/storage/v1/object/sign/project-photos/" + kOrgA + "/..%2F..%2Fx.jpg?token=a.b",
                                  "/storage/v1/object/sign/project-photos/%2Fetc%2Fpasswd?token=a.b",
                                  "/storage/v1/object/sign/project-photos/" + kOrgA + "/x%00y?token=a.b",
                                  "/storage/v1/object/sign/..%2Fproject-photos/x?token=a.b",
                                  "/tarnel-storage/..%2F..%2Fetc%2Fpasswd", "/tarnel-storage/desktop/%2e%2e/x"}) {
        // These requests go directly to the signed-address and public routes with percent-encoded
        // traversal, an absolute path or a NUL byte, and a placeholder token a.b. Only 400 or 404
        // pass, so a 403 from a token check would fail the test. Public /tarnel-storage addresses
        // are tried with GET, signed ones with PUT.
        auto r = srv_->raw(t.rfind("/tarnel", 0) == 0 ? "GET" : "PUT", t, "x");
        EXPECT_TRUE(r.status == 400 || r.status == 404) << t << " -> " << r.status;
    }
    // Only the user's own folder in the private bucket.
    EXPECT_EQ(put(user(kMemberA), "private-photos", kMemberA + "/privat/1.jpg", "p").status, 200);
    // Exactly one new regular file, the private upload just made, so none of the refused cases
    // wrote anything.
    EXPECT_EQ(files_under(dir_), before + 1);
    // kLoner has no organisation, so even a well-formed path under kOrgA is refused.
    EXPECT_EQ(sign(user(kLoner), {{"action", "put"}, {"bucket", "org-documents"}, {"path", kOrgA + "/x"}}).status, 403);
    // A request with no token at all gets 401.
    EXPECT_EQ(srv_->request("POST", "/functions/v1/storage-sign",
                            R"({"action":"put","bucket":"org-documents","path":")" + kOrgA + R"(/x"})")
                  .status,
              401); // anonymous
    EXPECT_EQ(
        sign({}, {{"action", "get"}, {"bucket", "project-photos"}, {"path", kOrgA + "/p/x.jpg"}, {"shareToken", "t"}})
            .status,
        401); // no link shares anything yet
}

TEST_F(StorageHttp, ListAndDeletePrefixStayInTheCallersFolder)
{
    // Two files share the prefix liste/ and one sits in liste2/, plus a file under kOrgB with the
    // same relative name. Matching must therefore stop at the slash and stay within the
    // organisation.
    for (const char *name : {"/liste/a.jpg", "/liste/b/c.jpg", "/liste2/d.jpg"})
        ASSERT_EQ(put(user(kAdminA), "project-photos", kOrgA + name, "x").status, 200);
    ASSERT_EQ(put(user(kAdminB), "project-photos", kOrgB + "/liste/a.jpg", "b").status, 200);

    auto list = [&](const std::string &token, const std::string &prefix) {
        return sign(token, {{"action", "list"}, {"bucket", "project-photos"}, {"prefix", prefix}});
    };
    auto l = list(user(kMemberA), kOrgA + "/liste/");
    ASSERT_EQ(l.status, 200) << l.body;
    // Compared as serialized JSON, so the order matters; the nested b/c.jpg is included.
    EXPECT_EQ(json::serialize(l.json().at("keys")),
              json::serialize(json::array{json::value(kOrgA + "/liste/a.jpg"), json::value(kOrgA + "/liste/b/c.jpg")}));
    EXPECT_EQ(list(user(kAdminB), kOrgA + "/liste/").status, 403);
    // A partial organisation id is refused too, so a short prefix cannot reach into another
    // organisation's folders.
    EXPECT_EQ(list(user(kAdminB), kOrgA.substr(0, 8)).status, 403);
    // Empty, root and traversing prefixes are malformed (400).
    EXPECT_EQ(list(user(kAdminA), "").status, 400);
    EXPECT_EQ(list(user(kAdminA), "/").status, 400);
    EXPECT_EQ(list(user(kAdminA), "../").status, 400);

    auto del =
        sign(user(kAdminA), {{"action", "deletePrefix"}, {"bucket", "project-photos"}, {"prefix", kOrgA + "/liste/"}});
    ASSERT_EQ(del.status, 200) << del.body;
    // Only the two files under liste/ go. liste2/d.jpg survives although its name begins with
    // liste, and B's file with the same relative path is untouched.
    EXPECT_EQ(del.json().at("deleted").as_int64(), 2);
    // On disk, objects live at files/<bucket>/<object name> below the storage folder.
    EXPECT_FALSE(fs::exists(dir_ / "files/project-photos" / kOrgA / "liste/a.jpg"));
    EXPECT_TRUE(fs::exists(dir_ / "files/project-photos" / kOrgA / "liste2/d.jpg"));
    EXPECT_TRUE(fs::exists(dir_ / "files/project-photos" / kOrgB / "liste/a.jpg"));
    // B cannot delete A's prefix, and an empty prefix is malformed.
    EXPECT_EQ(sign(user(kAdminB), {{"action", "deletePrefix"}, {"bucket", "project-photos"}, {"prefix", kOrgA}}).status,
              403);
    EXPECT_EQ(sign(user(kAdminA), {{"action", "deletePrefix"}, {"bucket", "project-photos"}, {"prefix", ""}}).status,
              400);

    // Single delete: gone from disk and metadata; deleting again is no error; a read finds nothing.
    const std::string single = kOrgA + "/liste2/d.jpg";
    EXPECT_EQ(sign(user(kAdminB), {{"action", "delete"}, {"bucket", "project-photos"}, {"path", single}}).status, 403);
    EXPECT_EQ(sign(user(kMemberA), {{"action", "delete"}, {"bucket", "project-photos"}, {"path", single}}).status, 200);
    EXPECT_EQ(sign(user(kMemberA), {{"action", "delete"}, {"bucket", "project-photos"}, {"path", single}}).status, 200);
    EXPECT_FALSE(fs::exists(dir_ / "files/project-photos" / single));
    // The signing call itself answers 404 for a deleted path, so no address is handed out.
    EXPECT_EQ(sign(user(kMemberA), {{"action", "get"}, {"bucket", "project-photos"}, {"path", single}}).status, 404);
}

TEST_F(StorageHttp, UploadsOverTheLimitAreRefused)
{
    // 100001 bytes is one over the configured 100000, so the server answers 413 and leaves no
    // file; exactly 100000 bytes is accepted.
    auto r = put(user(kAdminA), "org-documents", kOrgA + "/gross.bin", std::string(100001, 'x'));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.json().at("statusCode").as_string(), "413");
    EXPECT_FALSE(fs::exists(dir_ / "files/org-documents" / kOrgA / "gross.bin"));
    EXPECT_EQ(put(user(kAdminA), "org-documents", kOrgA + "/passt.bin", std::string(100000, 'x')).status, 200);
}

TEST_F(StorageHttp, UpdateManifestIsPublicAndWrittenOnlyWithTheServiceKey)
{
    const std::string manifest = R"({"version":"1.0.8","platforms":{}})";
    // A signed-in admin may not write to the update bucket.
    EXPECT_EQ(
        sign(user(kAdminA), {{"action", "put"}, {"bucket", "tarnel-storage"}, {"path", "desktop/latest.json"}}).status,
        403);
    // The service key, passed in place of a user token, obtains a put address for tarnel-storage.
    ASSERT_EQ(put(srv_->service_key, "tarnel-storage", "desktop/latest.json", manifest, "application/json").status,
              200);
    // Read with no token at all, both under /tarnel-storage/ and under /storage/v1/object/public/,
    // with the stored content type.
    auto r = srv_->raw("GET", "/tarnel-storage/desktop/latest.json");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, manifest);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(srv_->raw("GET", "/storage/v1/object/public/tarnel-storage/desktop/latest.json").body, manifest);
    EXPECT_EQ(srv_->raw("GET", "/tarnel-storage/desktop/fehlt.json").status, 404);
    // Other buckets have no public address.
    EXPECT_EQ(srv_->raw("GET", "/storage/v1/object/public/project-photos/" + kOrgA + "/x.jpg").status, 404);
}

// SET LOCAL together with the final ROLLBACK keeps the role switch and the test rows inside one
// transaction, so the shared database is left unchanged. The client roles authenticated and anon
// must get an error, surfaced as std::runtime_error, on either storage table.
TEST_F(StorageHttp, ServerLoginRoleHasTheGrantsItNeedsAndClientsNone)
{
    // The server serves as "authenticator" in production; its bookkeeping must work as that role.
    EXPECT_NO_THROW(db_->exec("BEGIN; SET LOCAL ROLE authenticator;"
                              "INSERT INTO storage.objects (bucket, name, size) VALUES ('org-documents', 'x/y', 1);"
                              "INSERT INTO storage.used_upload_tokens VALUES ('n', now());"
                              "DELETE FROM storage.objects WHERE name = 'x/y'; ROLLBACK;"));
    EXPECT_THROW(db_->exec("SET ROLE authenticated; SELECT count(*) FROM storage.objects"), std::runtime_error);
    EXPECT_THROW(db_->exec("SET ROLE anon; SELECT count(*) FROM storage.used_upload_tokens"), std::runtime_error);
}

// A process killed mid-upload leaves its temporary file; the next start removes it (and the
// hourly sweep later ones), while a file still being written stays.
TEST_F(StorageHttp, UploadLeftoversAreRemovedAtStart)
{
    // A separate storage folder lets the start-up sweep of a second server be observed without
    // touching the suite's files.
    const fs::path files = dir_ / "leftovers";
    // Both leftovers are named .tmp- followed by 16 characters, like the store's own writes. Only
    // stale is backdated one hour, so only stale should be removed.
    const fs::path stale = files / "org-documents/org/.tmp-0123456789abcdef";
    const fs::path fresh = files / "org-documents/org/.tmp-00000000000000aa";
    fs::create_directories(stale.parent_path());
    std::ofstream(stale) << std::string(4096, 'x');
    std::ofstream(fresh) << "x";
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The second server uses the same database, with the leftovers folder as its storage root.
    TestServer other(db_->conninfo(), {{"TARNEL_STORAGE_DIR", files.string()}});
    // Polls for up to 200 × 50 ms = 10 s, waiting for the start-up sweep.
    for (int i = 0; i < 200 && fs::exists(stale); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(stale)) << other.log();
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(other.stop(), 0) << other.log();
}

} // namespace
