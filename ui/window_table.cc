/*
 * Keeps the process's live windows in one mutex-guarded vector so any thread can reach a window's
 * UI queue or summary by handle. Every function holds the lock for its whole body, so a lookup and
 * the action on the found entry happen with no Add or Remove in between. Entries keep insertion
 * order.
 */
#include "ui/window_table.h"

#include <algorithm>
#include <mutex>

#include "platform/core/no_destructor.h"

namespace ui::window_table {
namespace {

struct Entry {
  WindowHandle handle;
  WindowCore* window;
  std::shared_ptr<UiQueue> queue;
  WindowSummary summary;
};

struct Table {
  std::mutex mutex;
  std::vector<Entry> entries;  // in creation order

  // Linear scan; the returned pointer is valid only while the lock is held, since push_back or
  // erase_if may move entries.
  Entry* Find(WindowHandle handle) {
    auto it = std::find_if(entries.begin(), entries.end(), [handle](const Entry& e) { return e.handle == handle; });
    return it == entries.end() ? nullptr : &*it;
  }
};

Table& TheTable() {
  static platform::NoDestructor<Table> table;
  return *table;
}

}  // namespace

void Add(WindowHandle handle, WindowCore* window, std::shared_ptr<UiQueue> queue, const WindowSummary& summary) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  // Duplicate handles are not rejected: Find then returns the earliest entry, while Remove erases
  // all of them.
  table.entries.push_back({handle, window, std::move(queue), summary});
}

void Remove(WindowHandle handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  std::erase_if(table.entries, [handle](const Entry& e) { return e.handle == handle; });
}

bool Post(WindowHandle handle, Task task) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  Entry* entry = table.Find(handle);
  if (entry == nullptr) return false;
  entry->queue->Push(std::move(task));
  return true;
}

std::shared_ptr<UiQueue> QueueOf(WindowHandle handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  Entry* entry = table.Find(handle);
  return entry != nullptr ? entry->queue : nullptr;
}

WindowCore* FindOnThisThread(WindowHandle handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  Entry* entry = table.Find(handle);
  // A window pointer leaves the table only for the queue's owner thread; other threads get null.
  return entry != nullptr && entry->queue->IsOwnerThread() ? entry->window : nullptr;
}

void UpdateSummary(WindowHandle handle, const std::function<void(WindowSummary&)>& change) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  // `change` runs under the non-recursive lock, so it must not call back into window_table.
  if (Entry* entry = table.Find(handle)) change(entry->summary);
}

std::vector<WindowSummary> Summaries() {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  std::vector<WindowSummary> summaries;
  // Copies out, so callers get a snapshot that later updates do not touch.
  for (const Entry& entry : table.entries) summaries.push_back(entry.summary);
  return summaries;
}

}  // namespace ui::window_table
