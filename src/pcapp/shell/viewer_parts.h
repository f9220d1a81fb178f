#pragma once

// Connects the picture view's items (the large picture and the carousel) to
// the application: the player widget, the thumbnail scheduler, the player's
// visibility and the icon settings, and the controller's calls into the
// viewer. The interactive image controller is not among them yet: without
// it a picture shows its placeholder only.

void InstallViewerParts();
