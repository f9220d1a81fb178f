#pragma once

// The exports as the application controller starts and stops them. GUI
// thread.

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "pcapp/library/picture.h"

class ExportController;
class IApplicationHook;
class LFEManager;
class QObject;
class QQuickItem;

class IExportParts {
 public:
  virtual ~IExportParts() = default;

  // Starts exporting the pictures as light-field files or JPEG images: one
  // picture to the file `target` (empty prefix), several into the folder
  // `target` under numbered names after the UTF-8 prefix. Progress reaches
  // the controller's export slots; a JPEG export's progress bar in `root`
  // (the main view's root, or none) can cancel it. Answers the export's id,
  // -1 when it could not start.
  virtual int Start(const std::vector<PictureHandle>& pictures, const QString& target, const QByteArray& prefix,
                    bool jpeg, QQuickItem* root) = 0;
  // Cancels the exports that run.
  virtual void CancelAll() = 0;
};

// The program's: the exports, made with the first one as a child of
// `receiver`, whose export slots (by their texts) get each one's progress,
// end and failure; the JPEG exports render on `manager`, and their image
// controllers reach the application through `application`. Folder copies
// run on the global pool, which the controller awaits at quit, and JPEG
// exports on the GUI thread.
class ExportParts final : public IExportParts {
 public:
  ExportParts(QObject* receiver, std::shared_ptr<LFEManager> manager, std::shared_ptr<IApplicationHook> application)
      : m_receiver(receiver), m_manager(std::move(manager)), m_application(std::move(application)) {}

  int Start(const std::vector<PictureHandle>& pictures, const QString& target, const QByteArray& prefix, bool jpeg,
            QQuickItem* root) override;
  // At quit: a JPEG export stops before its next picture. A folder copy goes
  // on to its end, awaited with the global pool: what it wrote stays whole.
  void CancelAll() override;

 private:
  ExportController* Exports();

  QObject* const m_receiver;
  const std::shared_ptr<LFEManager> m_manager;
  const std::shared_ptr<IApplicationHook> m_application;
  QPointer<ExportController> m_exports;
};
