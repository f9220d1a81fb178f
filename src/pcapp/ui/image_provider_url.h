#pragma once

// Addresses of images served by the application's image providers.

#include <QString>
#include <utility>

class QQmlEngine;
class QQuickImageProvider;

// Splits "image://<provider>/<id>" into provider and id: the id is what
// follows the last "/", the provider what lies between "image://" and it.
// Anything else gives two empty texts.
std::pair<QString, QString> SplitImageProviderUrl(const QString& address);

// The engine's provider named in the address, when it serves images or
// pixmaps; null otherwise. `id` receives the address's id.
QQuickImageProvider* ImageProviderForUrl(QQmlEngine* engine, const QString& address, QString* id);
