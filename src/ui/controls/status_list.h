#pragma once
// The scrolling status list: the activity log's ring, newest entry at the
// bottom, each with its time, an icon for errors, warnings and information,
// and the word-wrapped message. The scroll position runs from -122 (oldest)
// to 0 (newest at the bottom); a negative position hides that many newest
// entries. While the user has scrolled back, new entries keep the view on
// the same lines.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/activity_log.h"
#include "ui/controls/painted_panel.h"

class QScrollBar;

namespace telvano {

class StatusListPanel : public PaintedPanel, public StatusList {
 public:
  static constexpr int kTop = -122;
  static constexpr int kPage = 5;

  // `entries` gives the ring's entries, oldest first (taken under the
  // ring's lock); called on the GUI thread while painting.
  using EntrySource = std::function<std::vector<StatusEntry>()>;
  explicit StatusListPanel(EntrySource entries = {}, QWidget* parent = nullptr);
  void SetSource(EntrySource entries);

  // Any thread: an entry was added to the ring. The view follows on the
  // GUI thread.
  void OnStatusAdded() override;

  enum class ScrollCommand { kLineUp, kLineDown, kPageUp, kPageDown, kThumb, kTop, kBottom };
  void Scroll(ScrollCommand command, int thumb = 0);
  int scrollPosition() const { return position_; }
  // The entries the last paint drew, top to bottom.
  const std::vector<StatusEntry>& paintedEntries() const { return painted_; }
  bool scrollBarShown() const;
  QScrollBar* scrollBar() const { return bar_; }

 protected:
  void Paint(QPainter& painter) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void EntryAdded();
  void SetPosition(int position);
  void PlaceBar();

  EntrySource entries_;
  std::vector<StatusEntry> painted_;
  QScrollBar* bar_;
  int position_ = 0;
  bool syncing_ = false;
};

// Attaches the panel to the log's ring for the life of this object.
class StatusListBinding {
 public:
  StatusListBinding(ActivityLog& log, StatusListPanel& panel);
  ~StatusListBinding();
  StatusListBinding(const StatusListBinding&) = delete;
  StatusListBinding& operator=(const StatusListBinding&) = delete;

 private:
  ActivityLog& log_;
};

}  // namespace telvano
