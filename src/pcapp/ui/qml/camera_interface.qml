// Stand-in for CameraInterface, the camera item: its signals and the
// functions the main view calls, without a camera behind them. The native
// item replaces this file (and its row in the module's table).
import QtQuick

Item {
    id: camera
    objectName: "cameraInterface"
    property bool updateCancelable: true
    property bool backupRunning: false
    property var serverSession: null

    signal cameraHasNoNewPics(bool showNoNewPicsInline)
    signal cameraHasStarredPics(bool hasStarred, bool showNoStarsInline)
    signal insufficientImportDiskSpace(int requiredMB)
    signal backupStart(string color)
    signal backupProgress(string uid, string text, real percentage)
    signal backupError(string uid)
    signal backupInsufficientSpaceError(string uid)
    signal backupComplete(string uid)
    signal importProgress(string uid, string text, real percentage)
    signal updateAvailable(string version, string relnotes)
    signal updateProgress(string uid, string shortText, string text, real percentage)
    signal updateLost()
    signal updateRequired(bool lowBattery)
    signal ostrevinUpdateRequired()
    signal updateError(string error)
    signal importError(string uid, string error)
    signal deleteError()
    signal readyToDelete()
    signal deleteLost()
    signal progressComplete(string uid)
    signal badCameraAttached()
    signal cancelDownload(bool error)
    signal backupInProgressChanged(bool inProg)
    signal allowFTUCompletion()

    function cancelImport() {}
    function cancelUpdate() {}
    function ignoreUpdate() {}
    function startUpdate() {}
    function setServerSession(session) { serverSession = session }
    function deletePictures(doDelete, saveSetting) {}
    function changeBackupStatus(inProg) {
        backupRunning = inProg
        backupInProgressChanged(inProg)
    }
    function isBackupInProgress() { return backupRunning }
    function isCameraWorkCompleted() { return true }
}
