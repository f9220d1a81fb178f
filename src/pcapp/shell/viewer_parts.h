#pragma once

// Connects the picture view's items (the large picture and the carousel) to
// the application: the player widget, the thumbnail scheduler, the player's
// visibility and the icon settings, the engine's image controller, and the
// controller's calls into the viewer and the player.

#include <memory>

class AppController;
class QObject;
struct ViewerHost;

// What the items call up to, answered by `app`, which outlives them (they go
// with its main window). The player is looked up at each call: it may be gone.
std::shared_ptr<const ViewerHost> MakeViewerHost(AppController& app);
// Hands the host to every picture viewer and carousel under `root`.
void ConnectViewerItems(QObject* root, const std::shared_ptr<const ViewerHost>& host);

void InstallViewerParts();
