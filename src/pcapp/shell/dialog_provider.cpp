/*
 * Shows the shell's dialogs through one replaceable provider and holds its two implementations.
 * Dialogs() hands out the provider kept in Current(), making the widget one on first use or after
 * a reset to null; the message helpers at the end fill in a request and pass it there. The widget
 * provider runs real modal dialogs, while the logging one writes a line and answers at once: a box
 * with DefaultButtonOf(), a file or text dialog as if cancelled.
 */
#include "pcapp/shell/dialog_provider.h"

#include <QInputDialog>
#include <QMetaEnum>
#include <utility>

#include "util/log.h"

namespace {

class WidgetDialogProvider : public DialogProvider {
 public:
  QMessageBox::StandardButton ShowMessageBox(const MessageBoxRequest& request) override {
    QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
    if (request.defaultButton != QMessageBox::NoButton) box.setDefaultButton(request.defaultButton);
    // A path or an address in a message can be selected and copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    const int answer = box.exec();
    // exec() returns the value of the standard button that closed the box, and the box has no
    // other buttons, so the cast holds.
    return static_cast<QMessageBox::StandardButton>(answer);
  }
  QString GetExistingDirectory(const FileDialogRequest& request) override {
    return QFileDialog::getExistingDirectory(request.parent, request.caption, request.startPath, request.options);
  }
  QString GetSaveFileName(const FileDialogRequest& request) override {
    // A dialog object, because the static QFileDialog::getSaveFileName() has no way to set a
    // default suffix.
    QFileDialog dialog(request.parent, request.caption, request.startPath, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QFileDialog::Options options = request.options;
    if (!request.defaultSuffix.isEmpty()) {
      dialog.setDefaultSuffix(request.defaultSuffix);
      // A desktop's own dialog confirms the name as typed and the suffix is
      // added after it: a file of the suffixed name would be replaced without
      // a question. The toolkit's dialog adds the suffix first.
      options |= QFileDialog::DontUseNativeDialog;
    }
    dialog.setOptions(options);
    if (dialog.exec() != QDialog::Accepted) return QString();
    // value(0) gives a null string for an empty list, the same answer as a cancel, where indexing
    // would be out of range.
    return dialog.selectedFiles().value(0);
  }
  bool GetText(const TextDialogRequest& request, QString& text) override {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(request.parent, request.title, request.label, QLineEdit::Normal, request.text, &ok);
    // On cancel the caller's text keeps its old value.
    if (ok) text = answer;
    return ok;
  }
};

const char* IconName(QMessageBox::Icon icon) {
  switch (icon) {
    case QMessageBox::Critical:
      return "critical";
    case QMessageBox::Warning:
      return "warning";
    case QMessageBox::Information:
      return "information";
    case QMessageBox::Question:
      return "question";
    case QMessageBox::NoIcon:
      break;
  }
  return "plain";
}

QString ButtonName(QMessageBox::StandardButton button) {
  // The enum's own name ("Ok", "Close"): the same in every language.
  const QMetaEnum names = QMetaEnum::fromType<QMessageBox::StandardButtons>();
  const char* name = names.valueToKey(button);
  // A value with no single name, such as a combination of buttons, is logged as its number.
  return name ? QString::fromLatin1(name) : QString::number(button);
}

class LoggingDialogProvider : public DialogProvider {
 public:
  QMessageBox::StandardButton ShowMessageBox(const MessageBoxRequest& request) override {
    const QMessageBox::StandardButton answer = DefaultButtonOf(request);
    QString text = request.text;
    // Keeps the message on one log line, however many line feeds it has.
    text.replace('\n', QLatin1String("\\n"));
    KLOG_INFO("ostrevin", "Message box (%s) \"%s\": \"%s\" answered %s", IconName(request.icon),
              request.title.toUtf8().constData(), text.toUtf8().constData(), ButtonName(answer).toUtf8().constData());
    return answer;
  }
  QString GetExistingDirectory(const FileDialogRequest& request) override {
    LogCancelled("folder", request);
    return QString();
  }
  QString GetSaveFileName(const FileDialogRequest& request) override {
    LogCancelled("save", request);
    return QString();
  }
  bool GetText(const TextDialogRequest& request, QString&) override {
    KLOG_INFO("ostrevin", "Text dialog \"%s\": cancelled", request.title.toUtf8().constData());
    return false;
  }

 private:
  static void LogCancelled(const char* kind, const FileDialogRequest& request) {
    KLOG_INFO("ostrevin", "File dialog (%s) \"%s\" at \"%s\": cancelled", kind, request.caption.toUtf8().constData(),
              request.startPath.toUtf8().constData());
  }
};

// Returned by reference, so Dialogs() and SetDialogProvider() change the same pointer.
std::shared_ptr<DialogProvider>& Current() {
  static std::shared_ptr<DialogProvider> provider;
  return provider;
}

}  // namespace

DialogProvider::~DialogProvider() = default;

QMessageBox::StandardButton DefaultButtonOf(const MessageBoxRequest& request) {
  if (request.defaultButton != QMessageBox::NoButton) return request.defaultButton;
  // Walks the button bits from the lowest value up. For Discard | Cancel, Cancel has the lower
  // value and is returned, whatever order the caller wrote them in. An empty set falls through to
  // NoButton.
  for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
    if (request.buttons.testFlag(static_cast<QMessageBox::StandardButton>(bit))) {
      return static_cast<QMessageBox::StandardButton>(bit);
    }
  }
  return QMessageBox::NoButton;
}

std::shared_ptr<DialogProvider> MakeWidgetDialogProvider() { return std::make_shared<WidgetDialogProvider>(); }

std::shared_ptr<DialogProvider> MakeLoggingDialogProvider() { return std::make_shared<LoggingDialogProvider>(); }

std::shared_ptr<DialogProvider> Dialogs() {
  std::shared_ptr<DialogProvider>& provider = Current();
  if (!provider) provider = MakeWidgetDialogProvider();
  // The result is a copy of the shared pointer, so a provider replaced while one of its dialogs is
  // open lives until the caller lets go of it.
  return provider;
}

void SetDialogProvider(std::shared_ptr<DialogProvider> provider) { Current() = std::move(provider); }

QMessageBox::StandardButton ShowWarningMessage(QWidget* parent, const QString& title, const QString& text) {
  MessageBoxRequest request;
  request.icon = QMessageBox::Warning;
  request.parent = parent;
  request.title = title;
  request.text = text;
  request.buttons = QMessageBox::Ok;
  return Dialogs()->ShowMessageBox(request);
}

QMessageBox::StandardButton ShowCriticalMessage(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons) {
  // No default button is named. A caller that passes Yes | No gets Yes from the logging provider,
  // since Yes has the lower value.
  MessageBoxRequest request;
  request.icon = QMessageBox::Critical;
  request.parent = parent;
  request.title = title;
  request.text = text;
  request.buttons = buttons;
  return Dialogs()->ShowMessageBox(request);
}
