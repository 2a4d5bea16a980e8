// Lots: contents published end to end in larger objects, fetched by byte
// ranges. `lots::plan` decides which needed contents come from lot ranges
// and which stay single objects; the lot pass fetches the planned ranges (at
// most 4 lots at once, on the bulk HTTP/1.1 transport), cuts each reply into
// its contents, checks each against its digest, writes it to every path that
// needs it and records it; what a lot does not deliver is handed back.
//
//   auto plan = lots::plan(index, std::move(groups));
//   auto back = co_await lots::download_lots(updater, std::move(plan.lots), bulk, sink);
//   // ... then transfers(updater, std::move(*back), sink) for what came back
//
// or all of it, the lots beside the single objects:
//
//   co_await lots::download_planned(updater, std::move(plan), bulk, sink);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/io_error.hpp"
#include "distribution/blob.hpp"
#include "distribution/lots.hpp"
#include "distribution/release_file.hpp"
#include "http/http.hpp"
#include "update/downloads/fetch.hpp"
#include "update/downloads/transfer.hpp"
#include "update/update_error.hpp"
#include "update/updater.hpp"

namespace launcher_lib::update {

// Reads the downloaded lot index file and checks it: the index, or the read
// error's text, or the index reader's message.
std::expected<distribution::lots::LotIndex, std::string> read_lot_index_blocking(const std::filesystem::path& path);

}  // namespace launcher_lib::update

namespace launcher_lib::update::lots {

// Each wanted content may bring this many unwanted bytes into a range.
inline constexpr std::uint64_t kSlackPerContent = 64 * 1024;
// Lots downloaded at once.
inline constexpr std::size_t kLotsInFlight = 4;
// Cuts in a row without progress before a lot is given up.
inline constexpr unsigned kMaxCuts = 5;
// Per lot: writes at once, and bytes waiting to be written before a new write waits.
inline constexpr std::size_t kWritesInFlight = 4;
inline constexpr std::uint64_t kPendingMax = 32 * 1024 * 1024;

// One content inside a planned range. `files` empty: passed over.
struct PlannedEntry {
  distribution::Blob blob;
  std::vector<distribution::ReleaseFile> files;
  std::uint64_t offset = 0;  // in the lot object

  bool operator==(const PlannedEntry&) const = default;
};

// One lot worth a range request: entries from the first wanted one to the
// last, contiguous; the range is [start, end).
struct PlannedLot {
  distribution::Blob lot;
  std::vector<PlannedEntry> entries;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  bool operator==(const PlannedLot&) const = default;
};

struct Plan {
  std::vector<PlannedLot> lots;  // in lot index order
  std::vector<Group> single;     // the groups no lot takes, in input order

  bool operator==(const Plan&) const = default;
};

// Plans the needed groups (taken over) against the lot index. Pure.
Plan plan(const distribution::lots::LotIndex& index, std::vector<Group> needed);

struct LotOptions {
  std::size_t lots_in_flight = kLotsInFlight;
  unsigned max_cuts = kMaxCuts;
  std::chrono::milliseconds first_pause = fetch::kFirstPause;
  std::chrono::milliseconds frame_deadline = fetch::kFrameDeadline;
  std::size_t writes_in_flight = kWritesInFlight;
  std::uint64_t pending_max = kPendingMax;
};

// One lot: its contents written and recorded, or handed back (missing lot,
// cut too often, damaged content). Gives the handed-back groups or the first
// UpdateError (a write, a record, the lot's address).
boost::asio::awaitable<std::expected<std::vector<Group>, UpdateError>> download_lot(const Updater& updater, PlannedLot lot,
                                                                                    http::Http bulk, Sink& sink,
                                                                                    LotOptions options = {});

// The lot pass: every planned lot, at most `lots_in_flight` at once. The
// handed-back groups of all lots in the order the lots finish, or the first
// UpdateError (the other lots then stop; their writes already started end
// before this returns but are not recorded).
boost::asio::awaitable<std::expected<std::vector<Group>, UpdateError>> download_lots(const Updater& updater,
                                                                                     std::vector<PlannedLot> lots,
                                                                                     http::Http bulk, Sink& sink,
                                                                                     LotOptions options = {});

// The downloading step of an update: the lot pass beside the single-object
// transfers of `plan.single` (the first error of either ends both), then the
// handed-back contents as single objects, their sizes first added to the
// progress total. Without planned lots `bulk` is not used.
boost::asio::awaitable<std::expected<void, UpdateError>> download_planned(const Updater& updater, Plan plan,
                                                                          std::optional<http::Http> bulk, Sink& sink,
                                                                          LotOptions lot_options = {},
                                                                          TransferOptions transfer_options = {});

// A verified content written to its files: the Blob and one record per file.
struct WrittenEntry {
  distribution::Blob blob;
  std::vector<InstallRecord> records;
};

// Writes the bytes to every file (folders created, files truncated, 0o755 for
// executables) and reads each one's status; the first I/O error.
std::expected<WrittenEntry, common::IoError> write_entry(const std::filesystem::path& dir, const distribution::Blob& blob,
                                                         const std::string& bytes,
                                                         const std::vector<distribution::ReleaseFile>& files);

}  // namespace launcher_lib::update::lots
