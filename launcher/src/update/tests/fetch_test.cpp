/*
 * Downloads one object from a local server and checks both a single attempt and the loop of
 * attempts around it. Each fixture test publishes 2000 bytes, may leave a partial file on disk,
 * and scripts faults for the object's path. It then compares the partial file, the shared byte
 * counter and the requests the server logged. A scripted fault is used up by one request, so it
 * must be set before the attempt it should hit, and later requests are served normally. The
 * remaining tests cover the helpers for addresses, pauses, counting and Content-Range, and one
 * resume over TLS.
 */
#include "update/downloads/fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "download_support.hpp"
#include "preamble.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"
#include "update_test_support.hpp"

namespace {

using namespace update_test::preamble;
using download_test::blob_of;
using download_test::bytes_of;
using download_test::Env;
using download_test::file_size_or_none;
using launcher_lib::update::DownloadError;
using launcher_lib::update::object_url;
using launcher_lib::update::UpdateError;
using launcher_lib::update::fetch::Attempt;
using launcher_lib::update::fetch::FetchLimits;
using testkit::DistributionServer;
using testkit::Fault;

namespace fetch = launcher_lib::update::fetch;

// Short limits: a stalled frame is given up at once, pauses are short.
FetchLimits quick() {
  FetchLimits limits;
  limits.frame_deadline = 300ms;
  // Pauses double from this one: five of them take 1 + 2 + 4 + 8 + 16 = 31 ms, where a first pause
  // of 500 ms would cost 15.5 s.
  limits.first_pause = 1ms;
  return limits;
}

// Members are built in declaration order, and blob's initialiser publishes content into env's
// folder, so env and content must stay declared above blob. Publishing here also puts the object
// in place before the first use of env.base() makes the server.
class Fetch : public testing::Test {
protected:
  Fetch() : content(bytes_of(2000, 7)), blob(env.publish(content)) {}

  // The object's path on the server, used both to script faults and to pick its requests out of
  // the log.
  std::string path() const { return DistributionServer::object_target(blob.sha256); }
  // Dereferenced unchecked, because a digest that comes from the hasher has the form object_url
  // accepts. The call to base() also starts the server if nothing has yet.
  std::string url() { return *object_url(env.base(), blob.sha256); }
  // The same name for every attempt at this blob, which is how a second attempt finds the bytes
  // the first one left.
  std::filesystem::path part() const { return env.dir() / (blob.sha256 + ".part"); }

  // Runs one attempt without the retry loop, so a test can see Retry itself and inspect the file
  // and counter between attempts.
  Attempt attempt_once(bool skip_sync = true) {
    return env.run(fetch::attempt(url(), part(), env.http(), blob, counter, skip_sync, quick()));
  }
  // Runs the whole loop: Retry outcomes are absorbed until one attempt succeeds or the limit turns
  // them into a final error.
  std::expected<void, DownloadError> fetch_all(FetchLimits limits = quick()) {
    return env.run(fetch::fetch(url(), part(), env.http(), blob, counter, true, limits));
  }
  std::vector<testkit::ServedRequest> served() { return env.server().requests_for(path()); }

  Env env;
  std::string content;
  distribution::Blob blob;
  // Grows as bytes are taken in and is given back when an attempt does not succeed, so after a
  // failure it must read as it did before.
  std::atomic<std::uint64_t> counter{0};
};

TEST(ObjectUrl, BuildsTheContentAddressedPath) {
  const std::string digest(64, 'a');
  EXPECT_EQ(*object_url("https://jeu.example/v1", digest), "https://jeu.example/v1/objets/aa/" + digest);
  // Two different leading characters, because "aa" alone could not show that the folder is the
  // first two in order.
  const std::string d = "ab" + std::string(62, '0');
  EXPECT_EQ(*object_url("http://h", d), "http://h/objets/ab/" + d);
}

TEST(ObjectUrl, RefusesDigestsThatAreNotLowerCaseHex) {
  // One character short, one too long, then two of the right length with a bad character: upper
  // case at the front, and "g", the first letter past hex, at the end. A length check alone would
  // let those two through.
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(65, 'a'), "A" + std::string(63, 'a'), std::string(63, 'a') + "g", std::string()}) {
    const auto url = object_url("http://h", bad);
    ASSERT_FALSE(url) << bad;
    EXPECT_EQ(url.error(), UpdateError(UpdateError::Unreadable{"empreinte invalide"}));
    EXPECT_EQ(url.error().text(), "La version publiée est illisible : empreinte invalide");
  }
}

TEST(FetchPauses, DoubleFromHalfASecond) {
  std::vector<std::chrono::milliseconds> pauses;
  // Attempts are numbered from 1, so the pause is 500 ms x 2^(a-1): attempt 5 gives 500 x 16 =
  // 8000 ms.
  for (unsigned a = 1; a <= 5; ++a) pauses.push_back(fetch::pause_after(a, fetch::kFirstPause));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 4000ms, 8000ms}));
}

TEST(GiveBack, NeverGoesBelowZero) {
  std::atomic<std::uint64_t> c{5};
  fetch::give_back(c, 3);
  EXPECT_EQ(c.load(), 2u);
  // Only 2 are left; an unsigned 2 - 10 would wrap to almost 2^64, so the result must stop at 0.
  fetch::give_back(c, 10);
  EXPECT_EQ(c.load(), 0u);
}

TEST(ContentRange, MustBeTextStartingAtTheOffset) {
  EXPECT_TRUE(fetch::content_range_starts_at("bytes 1000-1999/2000", 1000));
  // Neither an end nor a total is required, only the start.
  EXPECT_TRUE(fetch::content_range_starts_at("bytes 0-", 0));
  EXPECT_FALSE(fetch::content_range_starts_at(std::nullopt, 0));
  EXPECT_FALSE(fetch::content_range_starts_at("bytes 0-1999/2000", 1000));
  // The digits begin with 1000 but the number is 10000, so comparing a prefix is not enough: the
  // dash must follow the offset.
  EXPECT_FALSE(fetch::content_range_starts_at("bytes 10000-19999/20000", 1000));
  EXPECT_FALSE(fetch::content_range_starts_at("bytes=1000-1999/2000", 1000));
  // The offset is right in this value and the next; they are refused for a control byte and for
  // bytes above 0x7f. A tab, in the last case, is accepted.
  EXPECT_FALSE(fetch::content_range_starts_at("bytes 1000-\x01/2000", 1000));
  EXPECT_FALSE(fetch::content_range_starts_at("bytes 1000-\xc3\xa9", 1000));
  EXPECT_TRUE(fetch::content_range_starts_at("bytes 1000-\t1999/2000", 1000));
}

TEST_F(Fetch, DownloadsHashesAndCountsTheWholeObject) {
  EXPECT_TRUE(attempt_once(/*skip_sync=*/false).is<Attempt::Done>());
  EXPECT_EQ(read_file(part()), content);
  EXPECT_EQ(counter.load(), content.size());
  const auto requests = served();
  ASSERT_EQ(requests.size(), 1u);
  // With nothing on disk the request carries no Range at all, rather than "bytes=0-".
  EXPECT_FALSE(requests[0].range);
}

TEST_F(Fetch, ResumesAPartialFileWithAnOpenRange) {
  // Half of the object is already there. Those 1000 bytes must go through the hash too, since the
  // digest covers the whole object.
  write_file(part(), content.substr(0, 1000));
  EXPECT_TRUE(attempt_once().is<Attempt::Done>());
  EXPECT_EQ(read_file(part()), content);
  EXPECT_EQ(counter.load(), content.size());  // the resumed bytes count once
  const auto requests = served();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=1000-");
}

TEST_F(Fetch, TakesTheWholeBodyWhenTheServerIgnoresTheRange) {
  write_file(part(), content.substr(0, 1000));
  // The server answers with all 2000 bytes. Appending them to the 1000 on disk would give 3000, so
  // the old part has to be replaced and its bytes must not stay in the count.
  env.server().script(path(), {Fault::ignore_range()});
  EXPECT_TRUE(attempt_once().is<Attempt::Done>());
  EXPECT_EQ(read_file(part()), content);
  EXPECT_EQ(counter.load(), content.size());
  EXPECT_EQ(served().size(), 1u);
}

TEST_F(Fetch, AnUnusable206EmptiesThePartialFileAndRetries) {
  // Four answers that cannot be tied to offset 1000: a start of 0, no Content-Range, a wrong unit,
  // and a control character in the value.
  const std::vector<Fault> faults = {Fault::wrong_start(0), Fault::no_content_range(),
                                     Fault::bad_content_range("octets 1000-1999/2000"),
                                     Fault::bad_content_range("bytes 1000\x7f-1999/2000")};
  for (const auto& fault : faults) {
    write_file(part(), content.substr(0, 1000));
    env.server().script(path(), {fault});
    EXPECT_TRUE(attempt_once().is<Attempt::Retry>()) << fault.text;
    // Exactly 0 means emptied but still present: file_size_or_none gives the largest 64-bit value
    // for a file that is gone.
    EXPECT_EQ(file_size_or_none(part()), 0u);
    EXPECT_EQ(counter.load(), 0u);
  }
  // The next attempt starts from 0, without a range.
  env.server().clear_log();
  EXPECT_TRUE(attempt_once().is<Attempt::Done>());
  EXPECT_EQ(read_file(part()), content);
  ASSERT_EQ(served().size(), 1u);
  EXPECT_FALSE(served()[0].range);
}

TEST_F(Fetch, StatusesAreJudged) {
  struct Case {
    unsigned status;
    bool missing;
    bool emptied;
  };
  // 403, 404 and 410 end the download as Missing. 416 is retried, but only after emptying the
  // file, since asking again from the same offset would invite the same refusal. The others, the
  // redirect included, are retried with the 500 bytes kept.
  for (const Case c :
       {Case{403, true, false}, Case{404, true, false}, Case{410, true, false}, Case{416, false, true}, Case{429, false, false},
        Case{500, false, false}, Case{503, false, false}, Case{302, false, false}, Case{418, false, false}}) {
    write_file(part(), content.substr(0, 500));
    env.server().script(path(), {Fault::with_status(c.status)});
    const Attempt outcome = attempt_once();
    if (c.missing) {
      ASSERT_TRUE(outcome.is<Attempt::Failed>()) << c.status;
      EXPECT_EQ(outcome.error(), DownloadError(DownloadError::Missing{static_cast<std::uint16_t>(c.status)}));
    } else {
      EXPECT_TRUE(outcome.is<Attempt::Retry>()) << c.status;
    }
    EXPECT_EQ(file_size_or_none(part()), c.emptied ? 0u : 500u) << c.status;
    EXPECT_EQ(counter.load(), 0u) << c.status;
  }
}

TEST_F(Fetch, ACutBodyKeepsItsBytesAndTheNextAttemptResumesAfterThem) {
  env.server().script(path(), {Fault::cut_after(700)});
  EXPECT_TRUE(attempt_once().is<Attempt::Retry>());
  EXPECT_EQ(read_file(part()), content.substr(0, 700));
  EXPECT_EQ(counter.load(), 0u);  // given back

  // The 700 bytes kept on disk are counted again as resumed. Had the first attempt not given them
  // back, the counter would end at 2700 instead of 2000.
  EXPECT_TRUE(attempt_once().is<Attempt::Done>());
  EXPECT_EQ(read_file(part()), content);
  EXPECT_EQ(counter.load(), content.size());
  const auto requests = served();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=700-");
}

TEST_F(Fetch, AStalledBodyIsACut) {
  // The server goes quiet after 300 bytes without closing; the short frame deadline is what ends
  // the wait.
  env.server().script(path(), {Fault::stall(300)});
  EXPECT_TRUE(attempt_once().is<Attempt::Retry>());
  EXPECT_EQ(read_file(part()), content.substr(0, 300));
  EXPECT_TRUE(fetch_all());
  EXPECT_EQ(read_file(part()), content);
}

TEST_F(Fetch, SixTransientFailuresAreUnreachable) {
  // One fault per request: the sixth failure is final, and no seventh request is made.
  env.server().script(path(), std::vector<Fault>(6, Fault::with_status(503)));
  const auto got = fetch_all();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), DownloadError(DownloadError::Unreachable{}));
  EXPECT_EQ(served().size(), 6u);

  // Five failures leave room for a sixth attempt that succeeds.
  env.server().clear_log();
  env.server().script(path(), std::vector<Fault>(5, Fault::with_status(500)));
  EXPECT_TRUE(fetch_all());
  EXPECT_EQ(served().size(), 6u);
  EXPECT_EQ(read_file(part()), content);
}

TEST_F(Fetch, ADamagedObjectIsFetchedAgainAtOnce) {
  update_test::LogCapture log("launcher_lib::update::fetch");
  FetchLimits no_pause_allowed = quick();
  no_pause_allowed.first_pause = std::chrono::hours(1);  // a pause would never end
  // A flipped byte leaves the length right, so only the digest reveals it. Two bad copies and a
  // good one make three requests.
  env.server().script(path(), {Fault::flip(1500), Fault::flip(3)});
  EXPECT_TRUE(fetch_all(no_pause_allowed));
  EXPECT_EQ(read_file(part()), content);
  EXPECT_EQ(served().size(), 3u);
  EXPECT_EQ(counter.load(), content.size());
  EXPECT_EQ(log.lines(), std::vector<std::string>(2, "warning|objet corrompu, nouvel essai url=" + url()));
}

TEST_F(Fetch, ThreeDamagedCopiesAreCorrupt) {
  update_test::LogCapture log("launcher_lib::update::fetch");
  // Applies to every request, unlike script(), so no attempt can succeed.
  env.server().always(path(), Fault::flip(0));
  const auto got = fetch_all();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), DownloadError(DownloadError::Corrupt{}));
  EXPECT_EQ(served().size(), 3u);
  // The warning announces another try; the third bad copy is reported as the error instead, hence
  // two lines for three requests.
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(part()));  // deleted
  EXPECT_EQ(counter.load(), 0u);
}

TEST_F(Fetch, ABodyLongerThanTheObjectIsCorruptAndEmptied) {
  // Serves 2007 bytes under the digest of the 2000-byte object. The excess fails the attempt
  // outright instead of asking for a retry.
  env.publish_as(blob.sha256, content + "de trop");
  const Attempt outcome = attempt_once();
  ASSERT_TRUE(outcome.is<Attempt::Failed>());
  EXPECT_EQ(outcome.error(), DownloadError(DownloadError::Corrupt{}));
  EXPECT_EQ(file_size_or_none(part()), 0u);
  EXPECT_EQ(counter.load(), 0u);
}

TEST_F(Fetch, APartialFileLongerThanTheObjectStartsOver) {
  // At 2006 bytes there is no offset left to resume from, so the file is dropped and the request
  // has no range.
  write_file(part(), content + "ancien");
  EXPECT_TRUE(attempt_once().is<Attempt::Done>());
  EXPECT_EQ(read_file(part()), content);
  ASSERT_EQ(served().size(), 1u);
  EXPECT_FALSE(served()[0].range);
}

TEST_F(Fetch, ACompletePartialFileIsVerifiedWithoutARequest) {
  write_file(part(), content);
  EXPECT_TRUE(attempt_once(/*skip_sync=*/false).is<Attempt::Done>());
  EXPECT_EQ(counter.load(), content.size());

  std::string damaged = content;
  // One changed bit, same length: the file still looks complete, and only hashing it shows the
  // damage.
  damaged[10] ^= 1;
  write_file(part(), damaged);
  // The successful attempt above left 2000 here.
  counter = 0;
  const Attempt outcome = attempt_once();
  ASSERT_TRUE(outcome.is<Attempt::Failed>());
  EXPECT_EQ(outcome.error(), DownloadError(DownloadError::Corrupt{}));
  // Deleted, whereas a body that runs too long leaves an emptied file behind.
  EXPECT_FALSE(std::filesystem::exists(part()));
  EXPECT_EQ(counter.load(), 0u);
  EXPECT_TRUE(served().empty());
}

TEST_F(Fetch, AnEmptyObjectNeedsNoRequest) {
  const auto empty = env.publish("");
  const auto got = env.run(
      fetch::fetch(*object_url(env.base(), empty.sha256), env.dir() / "empty.part", env.http(), empty, counter, false, quick()));
  EXPECT_TRUE(got);
  EXPECT_EQ(file_size_or_none(env.dir() / "empty.part"), 0u);
  // Counts requests for any path, while served() looks only at the fixture's own object.
  EXPECT_EQ(env.server().request_count(), 0u);
}

TEST_F(Fetch, APartialFileThatCannotBeOpenedIsAWriteError) {
  // The folder "absent" is never created, so opening fails. No request has gone out by then, which
  // shows the file is opened first.
  const auto got = env.run(fetch::fetch(url(), env.dir() / "absent" / "x.part", env.http(), blob, counter, true, quick()));
  ASSERT_FALSE(got);
  ASSERT_TRUE(got.error().is<DownloadError::Write>());
  EXPECT_EQ(got.error().as<DownloadError::Write>().error.kind, common::IoKind::NotFound);
  EXPECT_EQ(env.server().request_count(), 0u);  // never retried
}

// A blocking task that fails by itself (here the caller's step after the
// verification throws) is a Write error with the fixed text, never retried.
TEST_F(Fetch, AFailedBlockingTaskIsAWriteErrorWithItsFixedText) {
  fetch::OnVerified throwing = [] { throw std::runtime_error("panne"); };
  const auto got = env.run(fetch::fetch(url(), part(), env.http(), blob, counter, true, quick(), std::move(throwing)));
  ASSERT_FALSE(got);
  ASSERT_TRUE(got.error().is<DownloadError::Write>());
  const auto& error = got.error().as<DownloadError::Write>().error;
  EXPECT_EQ(error.kind, common::IoKind::Other);
  // The thrown text, "panne", does not reach the error.
  EXPECT_EQ(error.message, "background task failed");
  EXPECT_EQ(env.server().request_count(), 1u);
}

TEST_F(Fetch, GivesBackOnlyItsOwnBytesWhenOthersCountToo) {
  // The attempt adds 1200 and takes back 1200. Resetting the counter to 0 on failure would wipe
  // out what the other downloads had added.
  counter = 10'000;  // other downloads
  env.server().script(path(), {Fault::cut_after(1200)});
  EXPECT_TRUE(attempt_once().is<Attempt::Retry>());
  EXPECT_EQ(counter.load(), 10'000u);
}

TEST(FetchOverTls, ResumesFromTheTestServerBehindTls) {
  launcher_lib::testing::TestCa ca;
  Env env(testkit::DistributionServer::Options{.cert_pem = ca.cert_pem(), .key_pem = ca.key_pem()});
  // Must be set before the first env.http(), which reads the settings once, when it makes the
  // client.
  env.http_settings.roots_pem = ca.ca_pem();
  const std::string content = bytes_of(300'000, 9);
  const auto blob = env.publish(content);
  // Guards the test itself: over plain HTTP the rest could pass without touching TLS.
  ASSERT_TRUE(env.base().starts_with("https://"));
  const auto part = env.dir() / "x.part";
  write_file(part, content.substr(0, 123'456));
  std::atomic<std::uint64_t> counter{0};
  EXPECT_TRUE(env.run(fetch::fetch(*object_url(env.base(), blob.sha256), part, env.http(), blob, counter, false, quick())));
  EXPECT_EQ(read_file(part), content);
  const auto requests = env.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=123456-");
}

}  // namespace
