// Stand-in for the upload-complete notification, a view built on its own: a plain
// notification, so that the panel can show, page and close it. Its own work
// replaces this file.
import QtQuick

NotificationMessage {
}
