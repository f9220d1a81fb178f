/*
 * Cuts an image address at its last slash and looks the first part up in the QML engine as a
 * provider's name.
 */
#include "pcapp/ui/image_provider_url.h"

#include <QQmlEngine>
#include <QQuickImageProvider>

std::pair<QString, QString> SplitImageProviderUrl(const QString& address) {
  static const QString kScheme = QStringLiteral("image://");
  if (!address.startsWith(kScheme)) return {};
  const qsizetype slash = address.lastIndexOf('/');
  if (slash < kScheme.size()) return {};
  return {address.mid(kScheme.size(), slash - kScheme.size()), address.mid(slash + 1)};
}

QQuickImageProvider* ImageProviderForUrl(QQmlEngine* engine, const QString& address, QString* id) {
  if (!engine) return nullptr;
  const auto [name, rest] = SplitImageProviderUrl(address);
  if (name.isEmpty()) return nullptr;
  auto* provider = dynamic_cast<QQuickImageProvider*>(engine->imageProvider(name));
  if (provider && id) *id = rest;
  return provider;
}
