#pragma once

// Every dialog of the shell is shown through the current DialogProvider, so
// that nothing waits on a person where nobody is: tests install one that
// records and answers as scripted, and a run started with the switch
// "--log-dialogs" logs each box and takes its default button at once. The
// provider is set and used on the GUI thread.

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <memory>

class QWidget;

struct MessageBoxRequest {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QWidget* parent = nullptr;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// A file dialog: the folder chooser (an existing folder) or the save dialog
// (a name that may not exist yet).
struct FileDialogRequest {
  QWidget* parent = nullptr;
  QString caption;
  QString startPath;
  // The save dialog's file types ("Images (*.jpg)"); none when empty.
  QString filter;
  // The save dialog's suffix for a name typed without one ("jpg"): the dialog
  // adds it before it asks whether to replace a file, so the question is
  // about the file that will be written. None when empty.
  QString defaultSuffix;
  QFileDialog::Options options;
};

// A one-line text question.
struct TextDialogRequest {
  QWidget* parent = nullptr;
  QString title;
  QString label;
  QString text;
};

class DialogProvider {
 public:
  virtual ~DialogProvider();
  // Shows a modal message box and returns the button that closed it.
  virtual QMessageBox::StandardButton ShowMessageBox(const MessageBoxRequest& request) = 0;
  // The chosen folder, empty when cancelled.
  virtual QString GetExistingDirectory(const FileDialogRequest& request) = 0;
  // The chosen path, null when cancelled.
  virtual QString GetSaveFileName(const FileDialogRequest& request) = 0;
  // Whether the user answered (rather than cancelled); the answer in `text`.
  virtual bool GetText(const TextDialogRequest& request, QString& text) = 0;
};

// The box's default button: the one named, else the first of its buttons in
// the order of the standard button values.
QMessageBox::StandardButton DefaultButtonOf(const MessageBoxRequest& request);

// Real message boxes.
std::shared_ptr<DialogProvider> MakeWidgetDialogProvider();
// Logs each box at INFO (module "ostrevin": title, text with its line breaks
// written as "\n", and the button taken) and answers its default button; a
// file or text dialog is logged and cancelled.
std::shared_ptr<DialogProvider> MakeLoggingDialogProvider();

// The provider in use: real message boxes until another is set. Setting null
// restores them.
std::shared_ptr<DialogProvider> Dialogs();
void SetDialogProvider(std::shared_ptr<DialogProvider> provider);

// A warning box with the one button OK.
QMessageBox::StandardButton ShowWarningMessage(QWidget* parent, const QString& title, const QString& text);
// A critical box with the one button OK (or those given): the shell's usual
// error message.
QMessageBox::StandardButton ShowCriticalMessage(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok);
