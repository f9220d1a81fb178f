// Every file of the module loads with the fakes and without a QML warning
// (the test program fails on any): main.qml and library_mgmt.qml by their
// addresses, and every type of the listing on its own, under a root that
// offers what the views read of the main view's root.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 1393
    height: 812

    property string state: "NORMAL"
    property bool inStarMode: false
    property bool inParallaxMode: false
    property bool inThumbAnimation: false
    property bool playerVisible: false
    property bool showDepthIndicators: false
    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#000000"
    property color textSelectionColor: "#4CACFF"
    property color buttonTextNormalColor: "#A9A9A9"
    property color buttonTextHoverColor: "#CACACA"
    property color buttonTextActiveColor: "#ECECEC"
    property real busyScrimOpacity: 0.7
    property color busyScrimColor: "#202020"
    property color color: "#1B1B1B"
    property int topBarHeight: 41
    property string makerSite: "https://kelvo.example"
    property var cameraIntf: null
    property bool accountMenuEnabled: false
    function showActiveUpload() { return false }
    function showFacebookSignIn() {}
    signal infoStateChanged(bool shown)
    signal filterStateChanged(bool shown)
    function uploadSelectedPictures() {}
    function setThumbInView(thumb) {}
    function showDeleteConfirmation() {}
    function showMetadataDialog() {}
    function shouldShowProcessPicturesDialog() { return false }
    function showProcessPicturesDialog(isFTUExperience, count) {}
    function viewMenuShowInfo() {}
    property var notificationMgr: QtObject {
        readonly property int idNoPics: 2
        readonly property int idCorruptLibrary: 4
        readonly property int idBadCamera: 10
        function notificationExists(id) { return false }
        function showNotification(id) {}
        function hideNotification(id) {}
    }

    KelvoTestCase {
        name: "Module"

        function listedTypes() {
            var types = []
            var lines = moduleListing.split("\n")
            for (var i = 0; i < lines.length; ++i) {
                var m = lines[i].match(/^([A-Z]\w*) 1\.0 (\w+\.qml)$/)
                if (m)
                    types.push({ "type": m[1], "file": m[2] })
            }
            return types
        }

        function test_filesLoadedByAddress_data() {
            return [
                { tag: "main", file: "qrc:/ui/main.qml" },
                { tag: "library selection", file: "qrc:/ui/library_mgmt.qml" },
                { tag: "app update", file: "qrc:/ui/notification_app_update_required.qml" },
                { tag: "try batch", file: "qrc:/ui/notification_try_batch_process.qml" },
                { tag: "try filters", file: "qrc:/ui/notification_try_filters_panel.qml" }
            ]
        }

        function test_filesLoadedByAddress(data) {
            var component = Qt.createComponent(data.file)
            compare(component.status, Component.Ready, component.errorString())
            var object = component.createObject(ostrevin)
            verify(object !== null)
            wait(50)
            object.destroy()
        }

        function test_everyListedTypeLoads() {
            var types = listedTypes()
            // The listing holds the QML files; the native CameraInterface
            // is registered beside them.
            compare(types.length, 55)
            for (var i = 0; i < types.length; ++i) {
                var object = Qt.createQmlObject("import QtQuick; import com.kelvo.qml; " + types[i].type + " {}",
                                                ostrevin, "listed_" + types[i].file)
                verify(object !== null, types[i].type)
                object.destroy()
            }
            var camera = Qt.createQmlObject("import com.kelvo.qml; CameraInterface {}", ostrevin, "camera")
            verify(camera.isCameraWorkCompleted())
            camera.destroy()
        }
    }
}
