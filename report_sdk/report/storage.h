// The event queue: every request not yet delivered, as one row of the SQLite table signet_events,
// so that events outlive a failed upload, a stopped transport and the process. Rows are shared by
// the processes of one application key: a process loads only free rows and marks them held, and
// only the first process of the key frees the rows that ended processes held.
//
// Used by the transport's worker thread only; every operation reports success, logs its failure,
// and never throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/wide_text.h"
#include "platform/objects/named_mutex.h"
#include "report_sdk/report/signet_config.h"
#include "report_sdk/report/signet_request.h"

namespace SQLite {
class Database;
}

namespace report_sdk {

class RequestStorage {
 public:
  RequestStorage();
  ~RequestStorage();
  RequestStorage(const RequestStorage&) = delete;
  RequestStorage& operator=(const RequestStorage&) = delete;

  // The configured folder (UTF-8 Windows path) when set; else <application data>\Quillon\signet,
  // created; else the working folder; empty when that lies outside the machine.
  static platform::WString DatabaseFolder(const std::string& configured_folder);
  // <folder>\sc_<app_key>_0e.db; empty without a folder (the client then keeps events in memory).
  static platform::WString DatabasePath(const std::string& configured_folder, const std::string& app_key);

  // Opens (creating) the database of the configuration's application key, makes the table, and
  // when this is the first live process of the key frees the rows that others held.
  bool Init(const std::string& configured_folder, const SignetConfig& config);

  // One transaction around the worker's writes of a pass, so that a pass costs one sync rather than
  // one per row. It takes the write lock at once, as a load needs. False when it cannot begin: the
  // operations then commit one by one. `synced` false, for a pass that records no row: its commit
  // does not wait for the disk. Such a pass survives the process being killed; a power cut may
  // undo it, which at worst sends a delivered event again or leaves a row free, and the next synced
  // commit makes it lasting too.
  bool BeginPass(bool synced = true);
  // False when the pass's writes were rolled back: rows it recorded do not exist, rows it loaded
  // are not held, and deletions and updates did not happen.
  bool CommitPass();

  // A new row for the request (running 1: held by this process; 0: free for a later load); `id`
  // gets its row id and keeps its value when the insert fails.
  bool RecordRequest(const SignetRequest& request, int running, int64_t* id);
  // True when exactly one row went.
  bool DeleteRequest(int64_t id);
  // Stores the request's parameters and attempt count and stamps the failure time.
  bool UpdateRequest(const SignetRequest& request);
  // The same, and frees the row for a later load.
  bool UpdateFailedRequest(const SignetRequest& request);
  // Frees a held row that was never tried, unchanged, for a later load.
  bool FreeRequest(int64_t id);
  // Up to 10 free rows whose back-off has run out, highest priority first, then oldest, as new
  // requests appended to `requests`; the rows are marked held. A row whose content cannot be read
  // back is set aside (never loaded again) and does not stop the load. On a database error nothing
  // is appended and no row is marked.
  bool LoadPendingRequests(std::vector<std::shared_ptr<SignetRequest>>* requests);

 private:
  bool CreateTableIfNotExist();
  bool UpdateRequestState(const std::string& app_key);
  // The shared part of the two updates: empty, or the error line.
  std::string StoreAttempt(const SignetRequest& request, bool free_row);

  std::shared_ptr<SQLite::Database> db_;
  bool synced_ = true;  // the connection's commits wait for the disk
  // Held for as long as the store is open: while any process of the key holds it, rows marked
  // held belong to a live process.
  platform::NamedMutex first_process_mark_;
};

}  // namespace report_sdk
