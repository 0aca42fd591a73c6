/*
 * Queues notices in one process-wide list, without locking, until they are taken.
 */
#include "container/journal_notices.h"

#include <utility>

namespace bp {

namespace {

// Built on first call, so even static initialisers can post.
std::vector<std::string>& Notices() {
  static std::vector<std::string> notices;
  return notices;
}

}  // namespace

void PostJournalNotice(std::string text) { Notices().push_back(std::move(text)); }

std::vector<std::string> TakeJournalNotices() { return std::exchange(Notices(), {}); }

}  // namespace bp
