// Paths, address tokens and the file store without a server: traversal attempts, tampering,
// atomic writes confined to the bucket folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/jwt.hpp"
#include "storage/file_store.hpp"
#include "storage/paths.hpp"
#include "storage/signer.hpp"

using namespace tarnel::storage;
namespace fs = std::filesystem;

// Each case gives a path, whether it is checked as a list prefix, and whether path_problem must
// return an empty reason.
TEST(StoragePaths, RefusesMalformedAndTraversingPaths)
{
    struct Case {
        std::string path;
        bool prefix;
        bool ok;
    };
    const std::string org = "0b5f6c1e-0000-4000-8000-000000000001";
    // A prefix may end in a slash or be just the organisation id, but an object name may not.
    // Empty, dot and dot-dot segments, leading slashes, backslashes, control characters, NUL, and
    // invalid or overlong UTF-8 are refused. A 255-byte segment passes and a 256-byte one does
    // not. A segment starting with .tmp- is refused, while .tmp alone and a.tmp-1 pass.
    const Case cases[] = {
        {org + "/p1/photo.jpg", false, true},
        {org + "/Ordner mit Leerzeichen/Änderung ü.pdf", false, true},
        {org + "/", true, true},
        {org, true, true},
        {org + "/p1/", false, false}, // trailing slash names no object
        {"", false, false},
        {"", true, false}, // no empty prefix
        {"/etc/passwd", false, false},
        {"/" + org + "/a", false, false},
        {org + "/../other/a", false, false},
        {"..", false, false},
        {org + "/..", false, false},
        {org + "/./a", false, false},
        {org + "//a", false, false},
        {org + "\\..\\a", false, false},
        {org + "/a\nb", false, false},
        {org + "/a\x7f", false, false},
        {org + std::string("/a\0b", 4), false, false},
        {org + "/\xc3\x28", false, false}, // invalid UTF-8
        {org + "/\xc0\xaf", false, false}, // overlong "/"
        {org + "/" + std::string(256, 'a'), false, false},
        {org + "/" + std::string(255, 'a'), false, true},
        {std::string(1025, 'a'), false, false},
        {org + "/.tmp-0123456789abcdef", false, false}, // the store's own unfinished writes
        {org + "/.tmp-x/a.jpg", false, false},
        {org + "/.tmp", false, true},
        {org + "/a.tmp-1", false, true},
    };
    // An empty result means acceptable; otherwise the returned reason is printed on mismatch.
    for (const auto &c : cases) {
        std::string why = path_problem(c.path, c.prefix);
        EXPECT_EQ(why.empty(), c.ok) << "path '" << c.path << "' prefix=" << c.prefix << " -> " << why;
    }
}

TEST(StoragePaths, EncodesSegmentsForAddresses)
{
    // Each segment is percent-encoded byte by byte as UTF-8 (ü becomes %C3%BC), while the slashes
    // between segments stay literal. Space, ?, # and & are encoded; the dot is not.
    EXPECT_EQ(encode_path("a b/ü?#&.jpg"), "a%20b/%C3%BC%3F%23%26.jpg");
}

TEST(StorageSigner, BindsMethodBucketPathAndExpiry)
{
    // A 40-byte key. The grant binds method, bucket, path and an absolute expiry of 1000; the two
    // remaining fields are left empty.
    Signer s(std::string(40, 'k'));
    Grant g{"GET", "project-photos", "org/p/1.jpg", 1000, "", ""};
    std::string t = s.sign(g);
    Grant out;
    // At now = 999 the token is valid and at 1000 it is expired, so expiry requires now to be
    // below expires. When given, the last argument receives the decoded grant.
    EXPECT_EQ(s.verify(t, "GET", "project-photos", "org/p/1.jpg", 999, &out), Check::ok);
    EXPECT_EQ(out.expires, 1000);
    EXPECT_EQ(s.verify(t, "GET", "project-photos", "org/p/1.jpg", 1000), Check::expired);
    // Each mismatch in method, bucket or path gives wrong_target. These checks use now = 0, so
    // expiry plays no part.
    EXPECT_EQ(s.verify(t, "PUT", "project-photos", "org/p/1.jpg", 0), Check::wrong_target);
    EXPECT_EQ(s.verify(t, "GET", "org-documents", "org/p/1.jpg", 0), Check::wrong_target);
    EXPECT_EQ(s.verify(t, "GET", "project-photos", "org/p/2.jpg", 0), Check::wrong_target);

    // Another key, a changed payload (longer expiry) or a changed signature are refused.
    EXPECT_EQ(Signer(std::string(40, 'x')).verify(t, "GET", "project-photos", "org/p/1.jpg", 0), Check::bad_signature);
    Grant longer = g;
    longer.expires = 99999999999;
    std::string forged = Signer(std::string(40, 'x')).sign(longer);
    // The spliced token puts a payload with a far later expiry in front of the original signature.
    // The signature covers the payload, so verification gives bad_signature.
    std::string spliced = forged.substr(0, forged.find('.')) + t.substr(t.find('.'));
    EXPECT_EQ(s.verify(spliced, "GET", "project-photos", "org/p/1.jpg", 0), Check::bad_signature);
    std::string flipped = t;
    flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
    // Only "not ok" is required here, not a particular Check value.
    EXPECT_NE(s.verify(flipped, "GET", "project-photos", "org/p/1.jpg", 0), Check::ok);
    // A token without a dot cannot be split into payload and signature, so it is malformed.
    EXPECT_EQ(s.verify("no-dot", "GET", "project-photos", "org/p/1.jpg", 0), Check::malformed);
}

TEST(StorageSigner, KeyComesFromSettings)
{
    // A 5-byte explicit key throws; a 32-byte one is returned unchanged.
    EXPECT_THROW(signing_key(std::string("short"), std::string(40, 'j')), std::runtime_error);
    EXPECT_EQ(signing_key(std::string(32, 's'), std::string(40, 'j')), std::string(32, 's'));
    // Derived from the JWT secret, but not equal to it.
    auto derived = signing_key(std::nullopt, std::string(40, 'j'));
    // The derived key is 32 bytes and differs from the 40-byte secret. With no explicit key and an
    // empty secret there is nothing to derive from, so the call throws.
    EXPECT_EQ(derived.size(), 32u);
    EXPECT_NE(derived, std::string(40, 'j'));
    EXPECT_THROW(signing_key(std::nullopt, ""), std::runtime_error);
}

// Each test gets its own temporary folder, with the store rooted at its storage subfolder;
// TearDown removes the folder again.
class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tarnel-store-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        base_ = tmpl;
        store_ = std::make_unique<FileStore>(base_ / "storage");
    }
    void TearDown() override { fs::remove_all(base_); }
    // Reads a whole file in binary mode; a missing file yields an empty string.
    std::string slurp(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path base_;
    std::unique_ptr<FileStore> store_;
};

TEST_F(FileStoreTest, WritesAtomicallyAndReadsBack)
{
    store_->write("org-documents", "org/a/b/c.txt", "hallo");
    EXPECT_EQ(slurp(base_ / "storage/org-documents/org/a/b/c.txt"), "hallo");
    // A second write replaces the content, so size and read afterwards see only the 3 new bytes.
    store_->write("org-documents", "org/a/b/c.txt", "neu");
    EXPECT_EQ(*store_->size("org-documents", "org/a/b/c.txt"), 3u);
    EXPECT_EQ(*store_->read("org-documents", "org/a/b/c.txt", 1, 2), "eu");
    // No temporary files are left behind.
    for (auto &e : fs::directory_iterator(base_ / "storage/org-documents/org/a/b"))
        EXPECT_EQ(e.path().filename(), "c.txt");
    // remove reports whether a file was there: true the first time, false once it is gone. size
    // then returns an empty result.
    EXPECT_TRUE(store_->remove("org-documents", "org/a/b/c.txt"));
    EXPECT_FALSE(store_->remove("org-documents", "org/a/b/c.txt"));
    EXPECT_FALSE(store_->size("org-documents", "org/a/b/c.txt"));
}

TEST_F(FileStoreTest, NothingOutsideTheBucketFolder)
{
    // Traversal, absolute, empty-segment, dot-segment and backslash paths throw StoreError on both
    // write and read. A traversing bucket name and an unknown bucket name throw as well.
    const char *bad[] = {"../outside.txt", "org/../../outside.txt", "/tmp/outside.txt", "org//x", "org/./x",
                         "org\\..\\x"};
    for (const char *p : bad) {
        EXPECT_THROW(store_->write("org-documents", p, "x"), StoreError) << p;
        EXPECT_THROW(store_->read("org-documents", p, 0, 1), StoreError) << p;
    }
    EXPECT_THROW(store_->write("../etc", "a", "x"), StoreError);
    EXPECT_THROW(store_->write("unknown-bucket", "org/a", "x"), StoreError);
    // A symbolic link planted inside a bucket is never followed, for writing or reading.
    fs::create_directories(base_ / "outside");
    {
        std::ofstream(base_ / "outside/secret.txt") << "geheim";
    }
    // Writing through a folder link inside the bucket throws, and reading through it finds
    // nothing. A link to a single file reads as missing too.
    fs::create_directory_symlink(base_ / "outside", base_ / "storage/org-documents/link");
    EXPECT_THROW(store_->write("org-documents", "link/new.txt", "x"), StoreError);
    EXPECT_FALSE(store_->read("org-documents", "link/secret.txt", 0, 6));
    fs::create_symlink(base_ / "outside/secret.txt", base_ / "storage/org-documents/file-link");
    EXPECT_FALSE(store_->read("org-documents", "file-link", 0, 6));
    EXPECT_FALSE(fs::exists(base_ / "outside/new.txt"));
    // Counting from base_ covers both the storage root and outside; links are not counted as
    // files.
    std::size_t files = 0;
    for (auto &e : fs::recursive_directory_iterator(base_))
        if (fs::is_regular_file(e.symlink_status()))
            ++files;
    EXPECT_EQ(files, 1u); // only the planted secret
}

TEST_F(FileStoreTest, FileAndFolderConflictsAreRefused)
{
    // A file cannot become a folder, and a folder cannot be overwritten by a file. The refused
    // writes leave the existing file intact.
    store_->write("org-documents", "org/a", "datei");
    EXPECT_THROW(store_->write("org-documents", "org/a/b", "x"), StoreError);
    store_->write("org-documents", "org/dir/x", "x");
    EXPECT_THROW(store_->write("org-documents", "org/dir", "x"), StoreError);
    EXPECT_EQ(*store_->read("org-documents", "org/a", 0, 5), "datei");
}

TEST_F(FileStoreTest, StaleTemporaryFilesAreSweptAndNothingElse)
{
    struct Case {
        std::string path; // below the storage root
        bool old;         // last written two hours ago
        bool swept;
    };
    // Only the first two cases match the store's .tmp- name form and are older than the cutoff.
    // The fresh one, the ordinary photo, the non-matching name and the 17-character name all stay,
    // so the sweep reports 2.
    const std::vector<Case> cases = {
        {"org-documents/org/.tmp-0123456789abcdef", true, true},
        {"project-photos/a/b/c/.tmp-fedcba9876543210", true, true},
        {"org-documents/.tmp-00000000000000aa", false, false}, // a write still going on
        {"org-documents/org/photo.jpg", true, false},
        {"org-documents/org/.tmp-notours", true, false},
        {"org-documents/org/.tmp-0123456789abcdef0", true, false},
    };
    for (const auto &c : cases) {
        const fs::path p = base_ / "storage" / c.path;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        if (c.old)
            fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    // A leftover behind a link to a folder outside is not the store's to remove.
    fs::create_directories(base_ / "outside");
    std::ofstream(base_ / "outside/.tmp-0123456789abcdef") << "x";
    fs::last_write_time(base_ / "outside/.tmp-0123456789abcdef",
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    // A matching, old leftover reachable only through a folder link must survive, so the sweep
    // does not follow links.
    fs::create_directory_symlink(base_ / "outside", base_ / "storage/org-documents/link");

    // The 10-minute cutoff separates the two-hour-old files from the one just written.
    EXPECT_EQ(store_->remove_stale_temps(std::chrono::minutes(10)), 2u);
    for (const auto &c : cases)
        EXPECT_EQ(fs::exists(base_ / "storage" / c.path), !c.swept) << c.path;
    EXPECT_TRUE(fs::exists(base_ / "outside/.tmp-0123456789abcdef"));
}
