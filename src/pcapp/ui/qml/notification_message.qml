// Stand-in for NotificationMessage, a view built on its own: the main view uses nothing
// of it yet. Its own work replaces this file.
import QtQuick

Item {
}
