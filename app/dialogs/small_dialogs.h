// The main window's small dialogs: which part of a fax to delete, the notes of a received fax,
// and the about box.  The callers fill them, run them and read them back on OK.
#pragma once

#include <memory>

#include "app/dialogs/dialog_base.h"

namespace Ui {
class TDeleteWhat;
class TEditReceiveNotes;
class TSplashform;
}  // namespace Ui

namespace vel {

// WhatToDelete: 0 the cover, 1 the body, 2 both (selected at first).
class TDeleteWhat : public VelDialog {
  Q_OBJECT
 public:
  explicit TDeleteWhat(QWidget* parent = nullptr);
  ~TDeleteWhat() override;
  int WhatToDelete() const;
  Ui::TDeleteWhat& ui() { return *ui_; }

 private:
  std::unique_ptr<Ui::TDeleteWhat> ui_;
};

// Descript is set by the caller ("From: " and the sender) and shown as written; Notes holds
// at most 60 characters.  No default or cancel button: Enter and Esc do nothing.
class TEditReceiveNotes : public VelDialog {
  Q_OBJECT
 public:
  explicit TEditReceiveNotes(QWidget* parent = nullptr);
  ~TEditReceiveNotes() override;
  void SetDescript(const QString& text);
  QString Notes() const;
  void SetNotes(const QString& text);
  Ui::TEditReceiveNotes& ui() { return *ui_; }

 private:
  std::unique_ptr<Ui::TEditReceiveNotes> ui_;
};

// The about box, always on top.
class TSplashform : public VelDialog {
  Q_OBJECT
 public:
  explicit TSplashform(QWidget* parent = nullptr);
  ~TSplashform() override;
  Ui::TSplashform& ui() { return *ui_; }

 private:
  std::unique_ptr<Ui::TSplashform> ui_;
};

// The main menu's About command.
void ShowAboutBox(QWidget* parent = nullptr);

}  // namespace vel
