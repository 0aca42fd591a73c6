/*
 * Drives an index build from a timer on the event loop, one time slice per tick. Start checks the
 * source and arms the timer, and StepOnce runs slices until the source reports the end, a step
 * throws or Stop is called. The timer doubles as the running state, so it must be stopped before
 * an ending is signalled.
 */
#include "app/search_indexer.h"

#include <QTimer>
#include <exception>

namespace bp {

namespace {
// How long a build waits before it looks again whether the window is busy.
constexpr int kBusyRetryMs = 100;
}  // namespace

TSearchIndexer::TSearchIndexer(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
  timer_->setObjectName(QStringLiteral("SearchIndexTimer"));
  connect(timer_, &QTimer::timeout, this, &TSearchIndexer::StepOnce);
}

void TSearchIndexer::Start(TSearchSource* source) {
  Stop();
  if (!source) return;
  try {
    if (source->Complete()) return;
  } catch (const std::exception& e) {
    // Stop has already cleared the source, so a failed check leaves the indexer idle.
    emit failed(
        tr("The search index could not be built: %1").arg(QString::fromStdString(e.what())));
    return;
  }
  source_ = source;
  progress_ = {};
  timer_->start(0);
  emit progressed();
}

void TSearchIndexer::Stop() {
  timer_->stop();
  source_ = nullptr;
}

bool TSearchIndexer::Running() const { return timer_->isActive(); }

QString TSearchIndexer::ProgressText() const {
  if (!Running()) return {};
  // Before the first step the total is zero, which also must not reach the division below.
  if (progress_.total == 0) return tr("Indexing notes");
  // 9 of 20 gives 45; the cap covers a count that overshoots the total.
  const auto percent = progress_.done * 100 / progress_.total;
  return tr("Indexing notes: %1 %")
      .arg(static_cast<qulonglong>(std::min<std::size_t>(percent, 100)));
}

void TSearchIndexer::StepOnce() {
  if (!source_) {
    Stop();
    return;
  }
  if (busy_ && busy_()) {
    // The timer keeps ticking while held, so Running() stays true.
    timer_->setInterval(kBusyRetryMs);
    return;
  }
  timer_->setInterval(0);
  try {
    progress_ = source_->RebuildStep(kSlice);
  } catch (const std::exception& e) {
    Stop();
    emit failed(
        tr("The search index could not be built: %1").arg(QString::fromStdString(e.what())));
    return;
  }
  if (progress_.finished) {
    // A build that gave up (notes it could not read) ends incomplete.
    bool complete = false;
    try {
      complete = source_->Complete();
    } catch (const std::exception&) {
    }
    // Stopped first, so that a slot sees Running() false and may call Start again.
    Stop();
    emit progressed();
    if (complete) {
      emit finished();
    } else {
      emit failed(tr("The search index could not be built; searches may miss notes."));
    }
    return;
  }
  emit progressed();
}

}  // namespace bp
