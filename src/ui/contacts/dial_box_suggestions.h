#pragma once
// The contacts offered under the dial box while the user types in it:
// those whose name or number starts with the typed text (up to eight, in
// address book order). The list never takes the keyboard: Down and Up
// move through it and put the highlighted contact ("name <number>") into
// the dial box, so Enter dials what the box shows; a click chooses one.
// It closes when the box is emptied, loses the focus or is disabled (a
// call); the owner closes it when it sets a text itself.
//
// The contacts are read when the dial box gets the focus, and again on
// Reload (after the phone's own windows changed them).
//
// GUI thread.

#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QString>

class QComboBox;
class QListWidget;

namespace telvano {

class ContactCompletion;

inline constexpr int kMaxDialBoxSuggestions = 8;

class DialBoxSuggestions final : public QObject {
 public:
  // `enabled` says whether contacts are offered at all ("ShowAddressBook");
  // `choose` puts a chosen entry into the dial box.
  DialBoxSuggestions(QComboBox* dialBox, std::string contactsPath, std::function<bool()> enabled,
                     std::function<void(const QString&)> choose);
  ~DialBoxSuggestions() override;

  void Reload();
  void Close();
  bool isOpen() const;
  QListWidget* list() const { return list_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnTyped(const QString& text);
  void Move(int step);

  QComboBox* dialBox_;
  std::string contactsPath_;
  std::function<bool()> enabled_;
  std::function<void(const QString&)> choose_;
  std::unique_ptr<ContactCompletion> completion_;
  QListWidget* list_;
  bool previewing_ = false;
};

}  // namespace telvano
