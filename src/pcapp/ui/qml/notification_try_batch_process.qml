// A hint to try processing pictures for perspective shift, in tutorial mode: a picture and a
// "Learn More" button that hides this notification and opens the dialog.
import QtQuick
import com.kelvo.qml

NotificationMessage {
    id: notification

    Image {
        id: picture
        x: 30
        y: 30
        source: "../images/process_dialog_notification_main.png"
    }

    BorderButton {
        objectName: "learnMoreButton"
        x: picture.x + 107
        y: picture.y + picture.height + 15
        label: qsTr("Learn More")
        onAction: {
            ostrevin.notificationMgr.hideNotification(notification.uid)
            ostrevin.showProcessPicturesDialog(true, 0)
        }
    }
}
