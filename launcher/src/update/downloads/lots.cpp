/*
 * Picks which needed contents to fetch as byte ranges of larger lot objects, downloads those
 * ranges and splits the replies into digest-checked files. `download_planned` runs the planned
 * lots beside the single transfers, then transfers singly what the lots handed back. Within a lot,
 * reply bytes gather in one buffer, each complete content is checked and its write started on the
 * blocking pool, and finished writes are recorded on the lot's own task. The index `done_` is the
 * resume point, so a cut loses only the entry in progress. Started writes can outlast a failed or
 * cancelled download, so `download_lot` drains them before it ends.
 */
#include "update/downloads/lots.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/timer.hpp"
#include "update/disk.hpp"
#include "update/update_log.hpp"

namespace launcher_lib::update {

std::expected<distribution::lots::LotIndex, std::string> read_lot_index_blocking(const std::filesystem::path& path) {
  auto bytes = disk::read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error().text());
  return distribution::lots::LotIndex::from_json(*bytes);
}

}  // namespace launcher_lib::update

namespace launcher_lib::update::lots {

namespace asio = boost::asio;
using common::IoError;
using distribution::Blob;

namespace {

constexpr const char* kLotsTarget = "launcher_lib::update::lots";
// Stands for "no index" in `plan`, where 0 is a valid position.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The test subtracts instead of adding, so it cannot wrap itself: with b = 5, an a above max - 5
// gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

using WriteResult = runtime::BlockingResult<std::expected<WrittenEntry, IoError>>;

// The writes of one lot started on the blocking pool and not yet recorded,
// taken in the order in which they finish. Everything but the pool's call
// itself runs on the lot's task.
class Writes : public std::enable_shared_from_this<Writes> {
public:
  Writes(asio::any_io_executor executor, asio::io_context::executor_type pool)
      : executor_(executor), pool_(pool), wake_(executor) {}

  // A write counts until `next` takes its result, so a finished but unrecorded write still fills a
  // slot: three started with one finished is still 3.
  std::size_t in_flight() const noexcept { return in_flight_; }

  // The object must be owned by a shared_ptr: the posted handlers hold a reference, which keeps it
  // alive while a pool call still runs. The pool thread only runs the write; the result is posted
  // back to the lot's executor, so `finished_` and the timer need no lock.
  template <class F>
  void start(F write) {
    ++in_flight_;
    asio::post(pool_, [self = shared_from_this(), write = std::move(write)]() mutable {
      WriteResult result = runtime::detail::run_capturing(write);
      asio::post(self->executor_, [self, result = std::move(result)]() mutable {
        self->finished_.push_back(std::move(result));
        self->wake_.cancel();
      });
    });
  }

  // The next finished write, or nothing when none is in flight.
  asio::awaitable<std::optional<WriteResult>> next() {
    if (in_flight_ == 0) co_return std::nullopt;
    // The timer is a signal: it is set never to expire, and the handler posted by `start` cancels
    // it after queueing a result. The queue is checked again after each wake-up, and a result
    // queued while nobody was waiting is found here at once.
    while (finished_.empty()) {
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    --in_flight_;
    WriteResult result = std::move(finished_.front());
    finished_.pop_front();
    co_return std::optional<WriteResult>(std::move(result));
  }

  // Waits until every write started has ended; their results are dropped.
  // The wait itself is not cancellable; the caller turns off the throwing of
  // a cancellation that is already there (co_await would throw at once).
  asio::awaitable<void> drain() {
    if (in_flight_ == finished_.size()) {
      finished_.clear();
      in_flight_ = 0;
      co_return;
    }
    // `in_flight_` includes the finished writes, so the difference is what still runs: 3 in flight
    // with 1 finished leaves two to wait for.
    while (in_flight_ > finished_.size()) {
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    }
    finished_.clear();
    in_flight_ = 0;
  }

private:
  asio::any_io_executor executor_;
  asio::io_context::executor_type pool_;
  asio::steady_timer wake_;
  std::size_t in_flight_ = 0;
  std::deque<WriteResult> finished_;
};

// One lot download (see `download_lot`).
class LotDownload {
public:
  LotDownload(const Updater& updater, PlannedLot lot, Sink& sink, const LotOptions& options, std::shared_ptr<Writes> writes)
      : updater_(updater), lot_(std::move(lot)), sink_(sink), options_(options), writes_(std::move(writes)) {}

  // Each turn requests the rest of the lot from the first unfinished entry on, so finished entries
  // are not fetched again. A turn ends with the lot done, given up, or cut and tried again after a
  // pause.
  asio::awaitable<std::expected<std::vector<Group>, UpdateError>> run(http::Http bulk) {
    auto url = object_url(updater_, lot_.lot.sha256);
    if (!url) co_return std::unexpected(std::move(url.error()));
    const std::size_t count = lot_.entries.size();
    unsigned cuts = 0;
    while (done_ < count) {
      const std::size_t done_at_start = done_;
      // Zero-size entries need no bytes, so they are settled before the request. If only such
      // entries were left, the range would be empty and its last byte would come before its first.
      if (auto f = co_await finish_entries(); !f) co_return std::unexpected(std::move(f.error()));
      if (done_ == count) break;

      const std::uint64_t from = lot_.entries[done_].offset;
      auto request = http::Request::get(*url);
      // An HTTP range includes its last byte while `end` is exclusive: from 100 with an end of 250
      // gives bytes=100-249.
      request.header("range", "bytes=" + std::to_string(from) + "-" + std::to_string(lot_.end - 1));
      auto sent = co_await bulk.send(std::move(request));
      // Stays true until a usable reply arrives, so a failed send, an unexpected status or a 206
      // that starts elsewhere is retried like a broken transfer.
      bool cut = true;
      bool missing = false;
      if (sent) {
        const std::uint16_t status = sent->status();
        if (status == 403 || status == 404 || status == 410) {
          missing = true;
        } else if (status == 200) {
          // A 200 reply carries the whole object from byte 0; `read_reply` then drops what lies
          // before `from`.
          position_ = 0;
          cut = false;
        } else if (status == 206 && fetch::content_range_starts_at(sent->header("content-range"), from)) {
          position_ = from;
          cut = false;
        }
      }
      if (missing) {
        logger(kLotsTarget)->warn("lot absent du site : fichiers un par un lot={}", lot_.lot.sha256);
        give_up();
        break;
      }
      if (!cut) {
        auto read = co_await read_reply(std::move(*sent), from);
        if (!read) co_return std::unexpected(std::move(read.error()));
        cut = !*read;
      }
      if (cut) {
        // Progress is counted in whole entries, not bytes. A cut after progress is the first of a
        // new row; otherwise the row grows, and with the default limit of 5 the sixth cut in a row
        // gives up the lot.
        if (done_ > done_at_start) {
          cuts = 1;
        } else if (++cuts > options_.max_cuts) {
          logger(kLotsTarget)->warn("lot trop souvent coupé : fichiers un par un lot={}", lot_.lot.sha256);
          give_up();
          break;
        }
        co_await runtime::sleep_for(fetch::pause_after(cuts, options_.first_pause));
      }
    }
    // No more bytes are needed, but writes may still be running or unrecorded. They are recorded
    // until none is in flight, and an error among them still fails the lot.
    for (;;) {
      auto recorded = co_await record_written();
      if (!recorded) co_return std::unexpected(std::move(recorded.error()));
      if (!*recorded) break;
    }
    co_return std::move(handed_back_);
  }

private:
  // Reads one reply from `position_`; true when every entry is finished,
  // false for a cut (the current entry's bytes given back).
  asio::awaitable<std::expected<bool, UpdateError>> read_reply(http::Response response, std::uint64_t from) {
    const std::size_t count = lot_.entries.size();
    auto& counter = sink_.live().download_bytes();
    // Each request starts at the first byte of an entry, so nothing buffered or hashed in an
    // earlier attempt may remain.
    received_ = 0;
    buffer_.clear();
    hasher_ = distribution::Hasher();
    http::Bytes frame;
    while (done_ < count) {
      auto next = co_await response.next_chunk(frame, options_.frame_deadline);
      // An error and a normal end of the body are treated alike: entries are still unfinished, so
      // the reply was too short.
      if (!next || !*next) {
        // These bytes are already in the shared counter and will be received again. For a
        // 1000-byte entry cut after 400, the 400 are taken off before the next attempt adds the
        // full 1000.
        fetch::give_back(counter, received_);
        received_ = 0;
        buffer_ = std::string();
        hasher_ = distribution::Hasher();
        co_return false;
      }
      std::string_view data = frame;
      // Applies after a 200 reply. With `from` at 1000 and frames of 600 bytes, the first frame is
      // dropped whole and the second loses 400, leaving 200 for the entry. Dropped bytes do not
      // enter the counter.
      if (position_ < from) {
        const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), from - position_));
        position_ += skip;
        data.remove_prefix(skip);
      }
      // One frame can end an entry and begin the next: with 300 bytes of the entry outstanding, a
      // 500-byte frame gives it 300 and the next turn takes the other 200.
      while (!data.empty() && done_ < count) {
        PlannedEntry& entry = lot_.entries[done_];
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), entry.blob.size - received_));
        // Passed-over entries are neither buffered nor hashed, but their bytes advance the
        // position and the counter like the others.
        if (!entry.files.empty()) {
          if (received_ == 0) buffer_.reserve(static_cast<std::size_t>(entry.blob.size));
          buffer_.append(data.substr(0, take));
          hasher_.update(data.substr(0, take));
        }
        received_ += take;
        position_ += take;
        counter.fetch_add(take, std::memory_order_relaxed);
        data.remove_prefix(take);
        if (received_ == entry.blob.size) {
          // This may wait for earlier writes, and the reply is not read meanwhile, so a slow disk
          // holds back the download instead of filling memory.
          if (auto f = co_await finish_entry(); !f) co_return std::unexpected(std::move(f.error()));
          received_ = 0;
          ++done_;
          // A zero-size entry that follows has no bytes to trigger its completion. Without this
          // call, one at the end of the lot would leave the loop waiting for another frame.
          if (auto f = co_await finish_entries(); !f) co_return std::unexpected(std::move(f.error()));
        }
      }
    }
    co_return true;  // the rest of the reply is not read
  }

  // Finishes the zero-size entries at the current position.
  asio::awaitable<std::expected<void, UpdateError>> finish_entries() {
    while (done_ < lot_.entries.size() && lot_.entries[done_].blob.size == 0) {
      // The digest compared must be that of empty content. A wanted entry then goes through the
      // usual write, which creates its empty files.
      buffer_.clear();
      hasher_ = distribution::Hasher();
      if (auto f = co_await finish_entry(); !f) co_return f;
      ++done_;
    }
    co_return std::expected<void, UpdateError>{};
  }

  // Entry `done_` is complete: compared with its digest, then written (the
  // write is started, not waited for) or handed back.
  asio::awaitable<std::expected<void, UpdateError>> finish_entry() {
    PlannedEntry& entry = lot_.entries[done_];
    if (entry.files.empty()) {
      buffer_ = std::string();
      co_return std::expected<void, UpdateError>{};
    }
    std::vector<distribution::ReleaseFile> files = std::move(entry.files);
    entry.files.clear();
    const Blob got = hasher_.finish();
    std::string bytes = std::move(buffer_);
    buffer_ = std::string();
    // Only this content is handed back; reading goes on with the next entry. Its bytes stay in the
    // counter, and `download_planned` raises the total for the second fetch.
    if (got.size != entry.blob.size || got.sha256 != entry.blob.sha256) {
      logger(kLotsTarget)->warn("contenu de lot corrompu : demandé seul lot={} contenu={}", lot_.lot.sha256, entry.blob.sha256);
      handed_back_.push_back(Group{entry.blob, std::move(files)});
      co_return std::expected<void, UpdateError>{};
    }
    // The byte limit is a threshold, tested before this entry is added: with 31 MiB pending under
    // a 32 MiB limit, a 20 MiB entry still starts and brings the sum to 51 MiB.
    while (pending_ >= options_.pending_max || writes_->in_flight() >= std::max<std::size_t>(1, options_.writes_in_flight)) {
      auto recorded = co_await record_written();
      if (!recorded) co_return std::unexpected(std::move(recorded.error()));
      // Nothing is in flight, so waiting could free no room. This is reached when `pending_max` is
      // 0, and the write then starts anyway.
      if (!*recorded) break;
    }
    pending_ += entry.blob.size;
    // The task owns the bytes, the file list and a copy of the directory, so it refers to nothing
    // in this object while it runs on the pool.
    writes_->start([dir = updater_.dir, blob = entry.blob, bytes = std::move(bytes), files = std::move(files)] {
      return write_entry(dir, blob, bytes, files);
    });
    co_return std::expected<void, UpdateError>{};
  }

  // Waits for the next write to finish and records it: true when one was
  // recorded, false when none was in flight.
  asio::awaitable<std::expected<bool, UpdateError>> record_written() {
    // The result has three layers: no value when nothing was in flight, then a failure of the pool
    // task itself, then the I/O error of the write. Only past all three is there something to
    // record.
    auto next = co_await writes_->next();
    if (!next) co_return false;
    if (!*next) co_return std::unexpected(UpdateError::from(task_failure(next->error())));
    if (!**next) co_return std::unexpected(UpdateError::from(std::move((*next)->error())));
    WrittenEntry written = std::move(***next);
    pending_ -= std::min(pending_, written.blob.size);
    auto recorded = co_await installed(updater_, std::move(written.records), sink_, written.blob);
    if (!recorded) co_return std::unexpected(std::move(recorded.error()));
    co_return true;
  }

  // The lot is given up: what it has not delivered goes back to the caller.
  void give_up() {
    const std::size_t count = lot_.entries.size();
    if (done_ < count) {
      // With entries at offsets 0, 100 and 250, an end of 400 and one entry done, the total drops
      // by 300, passed-over bytes included. `download_planned` later adds back only the sizes of
      // the contents handed back.
      const std::uint64_t undelivered = lot_.end - std::min(lot_.end, lot_.entries[done_].offset);
      sink_.live().with_record([&](Progress& p) { p.total -= std::min(p.total, undelivered); });
    }
    for (std::size_t i = done_; i < count; ++i) {
      PlannedEntry& entry = lot_.entries[i];
      if (!entry.files.empty()) handed_back_.push_back(Group{entry.blob, std::move(entry.files)});
      entry.files.clear();
    }
    done_ = count;
  }

  // The updater and the sink are held by reference and must outlive the download.
  const Updater& updater_;
  PlannedLot lot_;
  Sink& sink_;
  LotOptions options_;
  std::shared_ptr<Writes> writes_;

  // Index of the first unfinished entry; its offset is where the next request starts.
  std::size_t done_ = 0;
  // Offset in the lot object of the next reply byte to handle.
  std::uint64_t position_ = 0;
  // Bytes received of the entry at `done_`, counted whether or not it is wanted.
  std::uint64_t received_ = 0;
  std::string buffer_;
  distribution::Hasher hasher_;
  // Sum of the content sizes of the writes started and not yet recorded.
  std::uint64_t pending_ = 0;
  std::vector<Group> handed_back_;
};

// Gives its groups through `back` and returns a monostate, so that it has the same type as
// `single_job` and both can run under one `run_bounded`. Without a bulk transport the updater's
// own is used.
asio::awaitable<std::expected<std::monostate, UpdateError>> lot_pass_job(const Updater& updater, std::vector<PlannedLot>& lots,
                                                                         const std::optional<http::Http>& bulk, Sink& sink,
                                                                         const LotOptions& options, std::vector<Group>& back) {
  if (lots.empty()) co_return std::monostate{};
  auto got = co_await download_lots(updater, std::move(lots), bulk ? *bulk : updater.http, sink, options);
  if (!got) co_return std::unexpected(std::move(got.error()));
  back = std::move(*got);
  co_return std::monostate{};
}

asio::awaitable<std::expected<std::monostate, UpdateError>> single_job(const Updater& updater, std::vector<Group>& groups,
                                                                       Sink& sink, const TransferOptions& options) {
  auto done = co_await transfers(updater, std::move(groups), sink, options);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::monostate{};
}

}  // namespace

// Greedy: lots are tried in index order, and a group goes to the first lot whose range passes the
// slack test, even if a later lot would carry less waste.
Plan plan(const distribution::lots::LotIndex& index, std::vector<Group> needed) {
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(needed.size());
  // The keys are views into the digests held by `needed`, so its groups must stay in place while
  // the map is searched. If two groups share a digest the last one is found, and the earlier one
  // stays a single.
  for (std::size_t i = 0; i < needed.size(); ++i) position.insert_or_assign(needed[i].blob.sha256, i);
  std::vector<bool> taken(needed.size(), false);
  // The lot (numbered from 1) that last claimed each group.
  std::vector<std::size_t> claimed_by(needed.size(), 0);

  Plan out;
  std::vector<std::size_t> wanted;
  for (std::size_t l = 0; l < index.lots.size(); ++l) {
    const auto& lot = index.lots[l];
    wanted.assign(lot.files.size(), kNone);
    std::size_t first = kNone;
    std::size_t last = kNone;
    for (std::size_t j = 0; j < lot.files.size(); ++j) {
      const auto& entry = lot.files[j];
      const auto it = position.find(entry.sha256);
      if (it == position.end()) continue;
      const std::size_t p = it->second;
      // Skips contents an earlier lot took, entries whose size disagrees with the needed one, and
      // a repeat inside this lot. A claim by a rejected lot does not block later lots, because
      // they compare against their own number.
      if (taken[p] || needed[p].blob.size != entry.size || claimed_by[p] == l + 1) continue;
      claimed_by[p] = l + 1;
      wanted[j] = p;
      if (first == kNone) first = j;
      last = j;
    }
    if (first == kNone) continue;

    std::uint64_t prefix = 0;
    // With sizes 100, 50, 30 and 70 and the second and fourth wanted, the prefix is 100 and the
    // span 150, so the range is [100, 250) and the third entry is passed over.
    for (std::size_t j = 0; j < first; ++j) prefix += lot.files[j].size;
    std::uint64_t span = 0;
    std::uint64_t wanted_bytes = 0;
    std::uint64_t wanted_count = 0;
    for (std::size_t j = first; j <= last; ++j) {
      span += lot.files[j].size;
      if (wanted[j] != kNone) {
        wanted_bytes += lot.files[j].size;
        ++wanted_count;
      }
    }
    const std::uint64_t slack = wanted_count > std::numeric_limits<std::uint64_t>::max() / kSlackPerContent
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : wanted_count * kSlackPerContent;
    // Two wanted contents of 10,000 and 20,000 bytes allow a span of 30,000 + 131,072 = 161,072.
    // With 100,000 unwanted bytes between them the span is 130,000 and the lot is planned; with
    // 200,000 it is 230,000 and the lot is skipped.
    if (span > saturating_add(wanted_bytes, slack)) continue;

    PlannedLot planned{lot.blob, {}, prefix, prefix + span};
    planned.entries.reserve(last - first + 1);
    std::uint64_t offset = prefix;
    for (std::size_t j = first; j <= last; ++j) {
      const auto& entry = lot.files[j];
      PlannedEntry pe{Blob{entry.size, entry.sha256}, {}, offset};
      if (wanted[j] != kNone) {
        // Marked as taken only here, once the lot is accepted; the groups of a skipped lot stay
        // available to later lots and to `single`.
        pe.files = std::move(needed[wanted[j]].files);
        taken[wanted[j]] = true;
      }
      offset += entry.size;
      planned.entries.push_back(std::move(pe));
    }
    out.lots.push_back(std::move(planned));
  }
  for (std::size_t i = 0; i < needed.size(); ++i) {
    if (!taken[i]) out.single.push_back(std::move(needed[i]));
  }
  return out;
}

asio::awaitable<std::expected<std::vector<Group>, UpdateError>> download_lot(const Updater& updater, PlannedLot lot,
                                                                             http::Http bulk, Sink& sink, LotOptions options) {
  auto executor = co_await asio::this_coro::executor;
  const auto pool = runtime::detail::blocking_executor_of(executor);
  // Files are written on the blocking pool, so without one the lot fails before any request is
  // sent.
  if (!pool) {
    co_return std::unexpected(UpdateError::from(IoError{common::IoKind::Other, 0, "aucun pool de tâches bloquantes"}));
  }
  auto writes = std::make_shared<Writes>(executor, *pool);
  LotDownload download(updater, std::move(lot), sink, options, writes);
  std::expected<std::vector<Group>, UpdateError> result;
  std::exception_ptr thrown;
  // A coroutine cannot co_await inside a catch handler, so the exception is kept and thrown again
  // after the drain.
  try {
    result = co_await download.run(std::move(bulk));
  } catch (...) { thrown = std::current_exception(); }
  // Writes already started end before the lot does (unrecorded after a
  // failure), even when the task is being cancelled.
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  // The previous setting is read first and restored after the drain, so a pending cancellation
  // takes effect again for the caller's later waits.
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await writes->drain();
  co_await asio::this_coro::throw_if_cancelled(throwing);
  if (thrown) std::rethrow_exception(thrown);
  co_return result;
}

asio::awaitable<std::expected<std::vector<Group>, UpdateError>> download_lots(const Updater& updater,
                                                                              std::vector<PlannedLot> lots, http::Http bulk,
                                                                              Sink& sink, LotOptions options) {
  std::vector<Group> back;
  if (lots.empty()) co_return back;
  // `lots` and `back` live in this coroutine's frame, which the lambdas refer to until
  // `run_bounded` ends. Each lot is moved out by its own index, and each gets its own copy of
  // `bulk`.
  auto done = co_await detail::run_bounded<std::vector<Group>, UpdateError>(
      lots.size(), options.lots_in_flight,
      [&](std::size_t i) { return download_lot(updater, std::move(lots[i]), bulk, sink, options); },
      [&](std::vector<Group>&& groups) {
        for (auto& g : groups) back.push_back(std::move(g));
      });
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return back;
}

asio::awaitable<std::expected<void, UpdateError>> download_planned(const Updater& updater, Plan plan,
                                                                   std::optional<http::Http> bulk, Sink& sink,
                                                                   LotOptions lot_options, TransferOptions transfer_options) {
  std::vector<Group> back;
  // Job 0 is the lot pass and job 1 the single transfers. `back` is read only after both have
  // ended.
  auto both = co_await detail::run_bounded<std::monostate, UpdateError>(
      2, 2,
      [&](std::size_t i) {
        return i == 0 ? lot_pass_job(updater, plan.lots, bulk, sink, lot_options, back)
                      : single_job(updater, plan.single, sink, transfer_options);
      },
      [](std::monostate&&) {});
  if (!both) co_return std::unexpected(std::move(both.error()));
  if (back.empty()) co_return std::expected<void, UpdateError>{};
  std::uint64_t added = 0;
  for (const auto& g : back) added = saturating_add(added, g.blob.size);
  // The total is raised before the transfers start, so that it already covers the bytes they are
  // about to count.
  sink.live().with_record([&](Progress& p) { p.total = saturating_add(p.total, added); });
  co_return co_await transfers(updater, std::move(back), sink, transfer_options);
}

// Stops at the first error and returns no records, even for files already written; those files
// stay on disk.
std::expected<WrittenEntry, IoError> write_entry(const std::filesystem::path& dir, const Blob& blob, const std::string& bytes,
                                                 const std::vector<distribution::ReleaseFile>& files) {
  WrittenEntry written{blob, {}};
  written.records.reserve(files.size());
  for (const auto& file : files) {
    const std::filesystem::path target = dir / file.path;
    if (auto made = disk::create_folders(target.parent_path()); !made) return std::unexpected(std::move(made.error()));
    auto out = disk::open_own_file(target, O_WRONLY, disk::Content::Empty, 0666);
    if (!out) return std::unexpected(std::move(out.error()));
    if (auto w = disk::write_all(out->get(), std::as_bytes(std::span(bytes.data(), bytes.size()))); !w) {
      return std::unexpected(std::move(w.error()));
    }
    // Closed explicitly because a close can still report a failed write, which must not end up as
    // a record.
    if (auto c = out->close(); !c) return std::unexpected(std::move(c.error()));
    if (file.executable) {
      if (auto e = make_executable_blocking(target); !e) return std::unexpected(std::move(e.error()));
    }
    // Read after the close and the mode change, so the record describes the file in its final
    // state.
    auto metadata = file_metadata(target);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    written.records.push_back(InstallRecord{file.path, *metadata});
  }
  return written;
}

}  // namespace launcher_lib::update::lots
