#pragma once

// Connects the picture view's items (the large picture and the carousel) to
// the application: the player widget, the thumbnail scheduler, the player's
// visibility and the icon settings, the engine's image controller, and the
// controller's calls into the viewer and the player.

void InstallViewerParts();
