// TSearchIndexer: builds a notebook's search index in the background, from
// the window's event loop, in slices of about 20 ms, so that the window stays
// responsive while a notebook written without an index (or with a stale one)
// is indexed after it opened.
//
// States:
//   idle     no source, or its index is complete. Entered by Stop, by a
//            finished build and by a failed step.
//   running  a zero-timer runs one RebuildStep per turn of the event loop.
//            Entered by Start when the index is incomplete.
// While `busy` says so (a modal dialog, a maintenance command working on the
// notebook) the steps wait: a build must not reach into a notebook that
// another command holds half-changed.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

#include "app/search_source.h"

class QTimer;

namespace bp {

class TSearchIndexer : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSlice{20};

  explicit TSearchIndexer(QObject* parent = nullptr);

  void SetBusy(std::function<bool()> busy) { busy_ = std::move(busy); }
  // Starts the build when `source`'s index is incomplete; `source` must stay
  // alive until Stop.
  void Start(TSearchSource* source);
  void Stop();
  bool Running() const;
  const TIndexProgress& Progress() const { return progress_; }

  // "Indexing notes: 45 %", while the build runs.
  QString ProgressText() const;

 signals:
  void progressed();
  // The index describes every note now.
  void finished();
  // A step failed (the engine's message), or the build ended with the index
  // still incomplete; the build stops.
  void failed(const QString& error);

 private:
  void StepOnce();

  QTimer* timer_;
  TSearchSource* source_ = nullptr;
  std::function<bool()> busy_;
  TIndexProgress progress_;
};

}  // namespace bp
