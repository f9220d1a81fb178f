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

class AppController;
class ExportController;
class IApplicationHook;
class LFEManager;

class IExportParts {
 public:
  virtual ~IExportParts() = default;

  // Starts exporting the pictures as light-field files or JPEG images: one
  // picture to the file `target` (empty prefix), several into the folder
  // `target` under numbered names after the UTF-8 prefix. Progress reaches
  // the controller's export slots. Answers the export's id, -1 when it could
  // not start.
  virtual int Start(const std::vector<PictureHandle>& pictures, const QString& target, const QByteArray& prefix,
                    bool jpeg) = 0;
  // Cancels the exports that run.
  virtual void CancelAll() = 0;
};

// The program's: the controller's exports, made with the first one as the
// controller's child; the JPEG exports render on `manager`, and their image
// controllers reach the application through `application`. Folder copies run on the global pool, which the controller
// awaits at quit, and JPEG exports on the GUI thread.
class ExportParts final : public IExportParts {
 public:
  ExportParts(AppController& app, std::shared_ptr<LFEManager> manager, std::shared_ptr<IApplicationHook> application)
      : m_app(app), m_manager(std::move(manager)), m_application(std::move(application)) {}

  int Start(const std::vector<PictureHandle>& pictures, const QString& target, const QByteArray& prefix,
            bool jpeg) override;
  // At quit: a JPEG export stops before its next picture. A folder copy goes
  // on to its end, awaited with the global pool: what it wrote stays whole.
  void CancelAll() override;

 private:
  ExportController* Exports();

  AppController& m_app;
  const std::shared_ptr<LFEManager> m_manager;
  const std::shared_ptr<IApplicationHook> m_application;
  QPointer<ExportController> m_exports;
};
