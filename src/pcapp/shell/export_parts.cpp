/*
 * Hands exports to a single ExportController that is built on first use and reports to the
 * receiver's slots by their signature texts. The JPEG and light-field paths differ only in the
 * controller method and the progress slot.
 */
#include "pcapp/shell/export_parts.h"

#include <QThreadPool>
#include <filesystem>
#include <string>

#include "pcapp/processing/export_controller.h"
#include "util/user_folders.h"

ExportController* ExportParts::Exports() {
  // m_exports is a QPointer, so it turns null by itself when the controller is deleted, and the
  // next export builds a new one.
  if (!m_exports) m_exports = new ExportController(m_receiver, QThreadPool::globalInstance(), m_manager, m_application);
  return m_exports;
}

int ExportParts::Start(const std::vector<PictureHandle>& pictures, const QString& target, const QByteArray& prefix,
                       bool jpeg, QQuickItem* root) {
  ExportController* exports = Exports();
  const std::filesystem::path destination = ToFilesystemPath(target);
  const std::string baseName = prefix.toStdString();
  if (jpeg) {
    return exports->ExportJpeg(pictures, destination, baseName, m_receiver, SLOT(SlotExportJPGProgress(int, float)),
                               SLOT(SlotExportFinished(int)), SLOT(SlotExportError(int)), root);
  }
  return exports->ExportLfp(pictures, destination, baseName, m_receiver, SLOT(SlotExportProgress(int, float)),
                            SLOT(SlotExportFinished(int)), SLOT(SlotExportError(int)), root);
}

void ExportParts::CancelAll() {
  if (!m_exports) return;
  // Only JpegExporter objects directly below the controller are asked to stop.
  for (JpegExporter* exporter : m_exports->findChildren<JpegExporter*>(Qt::FindDirectChildrenOnly))
    exporter->CancelRequest();
}
