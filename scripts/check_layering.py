#!/usr/bin/env python3
"""Checks the wiring of the tree: the edges between folders and the calls by name.

    check_layering.py [ROOT] [--targets FILE]

Reads the C++ sources of ROOT (default: the checkout this script lies in): the
files git tracks, or every file below src/, bench/ and installer/ when ROOT is
not a git checkout; and the build's own graph of targets, FILE, the
layering_targets.json that configuring the tree writes into its build folder
(cmake/KelvoLayering.cmake). Without FILE the tree is configured into a scratch
folder first. The graph gives each target's folder, sources and direct links
as CMake resolved them, and whether the target serves tests, as its CMake
declaration says (kelvo_add_test, kelvo_add_fuzz, kelvo_serves_tests).

- Every include of a file of the tree from another folder, and every link of
  one of the tree's targets to a target of another folder, must be an edge of
  EDGES (or, in a source or target that serves tests, of TEST_EDGES); EDGES
  must hold no edge the tree no longer has and no cycle. A source serves tests
  when every target that lists it does; a header, when every file that
  includes it does.
- No target of the program below the views links a GUI module of Qt but for
  the few that GUI_BELOW_VIEWS gives, each with its reason.
- Every call by name in the program's own sources (a SIGNAL() or SLOT() text
  or its raw form, a method, signal, slot or property looked up by its name, a
  child found by its name) must be one that BY_NAME gives to that file, or one
  of KEPT_BY_NAME, those a typed call would serve worse; a name in a variable
  may be passed on only in a FORWARDERS file. A name of either list that no
  call uses any more fails too. Tests and benchmarks drive the views by name
  freely.

Prints each offence and exits with 1 when there is one, 0 otherwise.
"""

import fnmatch
import os
import re
import subprocess
import sys

# The folders of the tree. A folder covers its subfolders (fuzz/, internal/,
# emulator/, ...) unless they are listed themselves; a source in no folder of
# the list fails the check, so a new folder arrives with its edges.
FOLDERS = [
    'src/ground', 'src/lfe/foundation', 'src/json', 'src/util', 'src/platform',
    'src/lfe/filters', 'src/lfe/raw', 'src/lfe/refocus', 'src/lfe/lfp',
    'src/pcapp/metrics', 'src/pcapp/library', 'src/pcapp/processing', 'src/pcapp/jobs', 'src/pcapp/server',
    'src/pcapp/camera',
    'src/pcapp/player', 'src/pcapp/ui', 'src/pcapp/shell',
    'src/kelvoservice/protocol', 'src/kelvoservice',
    'installer', 'bench',
]

# Each edge between folders that the program's code takes, with its reason.
# Calls run from the program's shell and views down to the engine; the few
# that run up by design (the library, the processing client, the web
# services and the camera link asking the shell for what it owns) are no
# edge here: they go through an interface the shell hands in or through a
# call by name of BY_NAME.
EDGES = {
    ('src/util', 'src/ground'): 'stack',                    # the alternate signal stack of crash handling
    ('src/lfe/foundation', 'src/ground'): 'stack',          # and of the engine's pools' workers
    ('src/platform', 'src/util'): 'log',
    ('src/lfe/filters', 'src/lfe/foundation'): 'images',
    ('src/lfe/filters', 'src/platform'): 'libraries',       # the codecs and denoiser it loads
    ('src/lfe/filters', 'src/util'): 'log',
    ('src/lfe/raw', 'src/lfe/foundation'): 'images',
    ('src/lfe/raw', 'src/lfe/filters'): 'filters',
    ('src/lfe/refocus', 'src/lfe/foundation'): 'images',
    ('src/lfe/refocus', 'src/lfe/filters'): 'filters',
    ('src/lfe/refocus', 'src/lfe/raw'): 'lightfield',
    ('src/lfe/lfp', 'src/lfe/foundation'): 'images',
    ('src/lfe/lfp', 'src/lfe/filters'): 'codecs',
    ('src/lfe/lfp', 'src/lfe/refocus'): 'depth',
    ('src/lfe/lfp', 'src/json'): 'document',
    ('src/pcapp/metrics', 'src/json'): 'report',
    ('src/pcapp/metrics', 'src/util'): 'folders',
    ('src/pcapp/library', 'src/lfe/lfp'): 'metadata',
    ('src/pcapp/library', 'src/util'): 'log',
    ('src/pcapp/processing', 'src/pcapp/library'): 'pictures',
    ('src/pcapp/processing', 'src/lfe/foundation'): 'engine',
    ('src/pcapp/processing', 'src/lfe/filters'): 'engine',
    ('src/pcapp/processing', 'src/lfe/raw'): 'engine',
    ('src/pcapp/processing', 'src/lfe/refocus'): 'engine',
    ('src/pcapp/processing', 'src/lfe/lfp'): 'engine',
    ('src/pcapp/processing', 'src/json'): 'metadata',
    ('src/pcapp/processing', 'src/platform'): 'denoise',    # the noise-profile maker, run at build time
    ('src/pcapp/processing', 'src/util'): 'log',
    ('src/pcapp/processing', 'src/ground'): 'stack',        # the processing pool's threads
    ('src/pcapp/jobs', 'src/pcapp/processing'): 'controller',  # the image controller its workers drive
    ('src/pcapp/jobs', 'src/pcapp/library'): 'pictures',
    ('src/pcapp/jobs', 'src/pcapp/metrics'): 'counters',
    ('src/pcapp/jobs', 'src/util'): 'log',
    ('src/pcapp/server', 'src/pcapp/metrics'): 'report',
    ('src/pcapp/server', 'src/pcapp/processing'): 'stacks',  # an upload rewrites the picture's stacks
    ('src/pcapp/server', 'src/pcapp/library'): 'pictures',
    ('src/pcapp/server', 'src/lfe/foundation'): 'hashes',
    ('src/pcapp/server', 'src/json'): 'replies',
    ('src/pcapp/server', 'src/platform'): 'secrets',
    ('src/pcapp/server', 'src/util'): 'log',
    ('src/pcapp/camera', 'src/pcapp/server'): 'firmware',
    ('src/pcapp/camera', 'src/pcapp/metrics'): 'counters',
    ('src/pcapp/camera', 'src/pcapp/library'): 'import',
    ('src/pcapp/camera', 'src/kelvoservice/protocol'): 'pipe',
    ('src/pcapp/camera', 'src/lfe/foundation'): 'calibration',
    ('src/pcapp/camera', 'src/lfe/raw'): 'calibration',
    ('src/pcapp/camera', 'src/lfe/lfp'): 'packages',
    ('src/pcapp/camera', 'src/json'): 'metadata',
    ('src/pcapp/camera', 'src/platform'): 'socket',
    ('src/pcapp/camera', 'src/util'): 'log',
    ('src/pcapp/player', 'src/pcapp/processing'): 'frames',  # the image controller it draws
    ('src/pcapp/player', 'src/pcapp/metrics'): 'counters',
    ('src/pcapp/player', 'src/lfe/foundation'): 'resampling',
    ('src/pcapp/player', 'src/util'): 'log',
    ('src/pcapp/ui', 'src/pcapp/camera'): 'camera',          # the camera item and its image provider
    ('src/pcapp/ui', 'src/pcapp/server'): 'session',         # the session item
    ('src/pcapp/ui', 'src/pcapp/metrics'): 'counters',
    ('src/pcapp/ui', 'src/pcapp/jobs'): 'thumbnails',
    ('src/pcapp/ui', 'src/pcapp/processing'): 'controller',
    ('src/pcapp/ui', 'src/pcapp/library'): 'models',
    ('src/pcapp/ui', 'src/lfe/lfp'): 'metadata',
    ('src/pcapp/ui', 'src/util'): 'log',
    ('src/pcapp/shell', 'src/pcapp/ui'): 'views',
    ('src/pcapp/shell', 'src/pcapp/player'): 'player',
    ('src/pcapp/shell', 'src/pcapp/camera'): 'camera',
    ('src/pcapp/shell', 'src/pcapp/server'): 'session',
    ('src/pcapp/shell', 'src/pcapp/jobs'): 'jobs',
    ('src/pcapp/shell', 'src/pcapp/metrics'): 'counters',
    ('src/pcapp/shell', 'src/pcapp/processing'): 'engine',
    ('src/pcapp/shell', 'src/pcapp/library'): 'library',
    ('src/pcapp/shell', 'src/lfe/foundation'): 'configuration',
    ('src/pcapp/shell', 'src/lfe/lfp'): 'tutorial',          # the tutorial picture packed at build time
    ('src/pcapp/shell', 'src/json'): 'versions',
    ('src/pcapp/shell', 'src/util'): 'log',
    ('src/kelvoservice', 'src/kelvoservice/protocol'): 'pipe',
    ('src/kelvoservice', 'src/platform'): 'device',
    ('src/kelvoservice', 'src/util'): 'log',
}

# Edges that only tests and what serves them may take: a test program is
# linked by nothing, so these close no cycle of the program.
TEST_EDGES = {
    ('src/pcapp/camera', 'src/kelvoservice'): 'emulator',    # the camera link against the real service
    ('src/pcapp/camera', 'src/pcapp/shell'): 'application',  # the camera thread under the program's application object
    ('src/pcapp/server', 'src/lfe/lfp'): 'pictures',
    ('src/pcapp/ui', 'src/lfe/raw'): 'testcamera',
    ('src/pcapp/ui', 'src/json'): 'replies',
    ('src/util', 'src/lfe/foundation'): 'pools',             # a crash on a pool worker's overflowed stack
    ('src/lfe/lfp', 'src/util'): 'folders',
    ('installer', 'src/util'): 'folders',
}

# Benchmarks measure every layer, and nothing uses them.
ANY_TARGET = {'bench'}

# Qt's modules of windows, widgets and QML: the views' own (ui and the shell
# that builds them). Below them a folder links one only where it makes a part
# of the design that is such an object itself.
GUI_MODULES = {'Widgets', 'OpenGLWidgets', 'Quick', 'QuickWidgets', 'QuickControls2', 'QuickTest', 'Qml',
               'QmlModels', 'WebEngineCore', 'WebEngineQuick', 'WebEngineWidgets', 'Svg', 'SvgWidgets'}
VIEW_FOLDERS = {'src/pcapp/ui', 'src/pcapp/shell'}
GUI_BELOW_VIEWS = {
    ('src/pcapp/player', 'Widgets'): 'the native player is a widget over the picture view',
    ('src/pcapp/camera', 'Quick'): 'the camera image provider and the camera item',
    ('src/pcapp/camera', 'Qml'): 'the camera item is made by the main view',
    ('src/pcapp/server', 'Quick'): 'the web session is an item of the main view',
    ('src/pcapp/server', 'Qml'): 'the web session is made by the main view',
    ('src/pcapp/processing', 'Quick'): "the export hands the root's progress bar its cancel",
}

# Calls by name in the program, each with the files that make it. A call by
# name is what the compiler cannot check: a SIGNAL() or SLOT() text, a method
# invoked or a property read or written by its name, a child found by its
# object name. Here are the program's run-time calls upward: into its QML
# (the root's functions, properties and signals, the items found by object
# name and what is called on them) and into the shell through the
# application object; and the slot signatures that the engine launches, the
# exports, the folder import and the firmware requests take from their
# callers. Kinds: 'function' (a method called by name), 'signature' (a signal
# or slot by its signature), 'property', 'item' (an object name).
BY_NAME = []


def by_name(kind, files, names, reason):
    """Files are paths, or patterns of them ('*' within a name)."""
    BY_NAME.append((kind, tuple(files.split()), frozenset(names.split()), reason))


# The application controller's files, one per concern, and the main window.
APP_CONTROLLER = 'src/pcapp/shell/app_controller*.cpp'
SHELL = APP_CONTROLLER + ' src/pcapp/shell/main_window.cpp'
# The image controller's files, one per concern.
IMAGE_CONTROLLER = 'src/pcapp/processing/image_controller*.cpp'

by_name('function', SHELL, """
    canQuit getThumbnailSize setThumbnailSize setUpdateServer showAboutDialog showDepthIndicatorEducationDialog
    showFilterHelpDialog showNormalView showWelcomeTutorial signInAction handleInsufficientParallaxProcessingDiskSpace
    setShowPSIcons setShowStarIcons moveSelectedPicsToNewEvent contextMenuOpened showDeleteConfirmation
    uploadSelectedPictures toggleStarOnPics
    editMenuClearSelection editMenuDelete editMenuSelectAll eventMenuCollapseAll eventMenuExpandAll
    pictureMenuRotateClockwise pictureMenuRotateCounterclockwise pictureMenuShare pictureMenuStar pictureMenuView
    viewMenuShowAll viewMenuShowFilters viewMenuShowInfo viewMenuShowParallax viewMenuShowStarred
    viewMenuToggleShowPSIcons viewMenuToggleShowPictureDepth viewMenuToggleShowStarredIcons""",
        'the root functions that the controller, its menus and the main window call')
by_name('property', SHELL, 'state minimumWidth minimumHeight userLoggedIn selectionArea',
        'the root properties the shell reads')
by_name('signature', APP_CONTROLLER, """
    lastWindowClosed() slotLastWindowClosed() fpsInfoUpdated(bool,int) fpsUpdated(bool,int)
    updateProgress(QVariant,QVariant,QVariant) progressComplete(QVariant) swipeGesture(int,int,qreal)
    zoomGesture(bool,qreal)""",
        "the root's functions and signals that the program's signals reach")
by_name('signature', 'src/pcapp/shell/app_controller_menus.cpp', """
    uiInteractionAllowed(bool) appInEventView(bool) appInStarredMode(bool) appInParallaxMode(bool)
    appFilterInProgress(bool) ftuInProgressChanged(bool) loginState(bool) selectedCountChanged(int)
    infoStateChanged(bool) filterStateChanged(bool) showDepthChanged(bool) showStarIconsChanged(bool)
    showParallaxIconsChanged(bool)
    SlotUiInteractionAllowed(bool) SlotAppInEventView(bool) SlotAppInStarredMode(bool) SlotAppInParallaxMode(bool)
    SlotFilterProcessingChanged(bool) SlotFtuInProgressChanged(bool) SlotLoginState(bool)
    SlotSelectedCountChanged(int) SlotPicInfoStateChanged(bool) SlotPicFilterStateChanged(bool)
    SlotShowDepthChanged(bool) SlotShowStarIconChanged(bool) SlotShowParallaxIconChanged(bool)""",
        "the root's state signals, which set the menus through the controller's slots")
by_name('item', SHELL + ' src/pcapp/shell/selection.cpp',
        'pictureView cameraInterface thumbnailView EventTitle MouseArea ImageThumbnail',
        'the items the shell finds by object name')
by_name('item', 'src/pcapp/shell/viewer_parts.cpp', 'carouselArea mainPicture',
        "the picture view's large picture, which the controller and the thumbnail jobs look up")
by_name('function', 'src/pcapp/shell/selection.cpp', 'getSelector', "the thumbnail view's selection helper")
by_name('property', APP_CONTROLLER, 'x y width height',
        "the main picture's geometry, which the player takes")
by_name('function', 'src/pcapp/shell/main_window.cpp',
        'editEventLabel deleteEvent expandEvent collapseEvent selectAllPicsInEvent toggleStar select',
        'the context menus call the story or thumbnail under the cursor')
by_name('property', 'src/pcapp/shell/main_window.cpp',
        'parentEvent eventIndex numPics expanded selected star showParallaxIcon busy picturePtr',
        'the context menus read the story or thumbnail under the cursor')
by_name('signature', APP_CONTROLLER + ' src/pcapp/shell/export_parts.cpp', """
    updateProgress(QVariant,QVariant,QVariant) progressComplete(QVariant)
    SlotExportProgress(int,float) SlotExportJPGProgress(int,float) SlotExportFinished(int) SlotExportError(int)""",
        "the controller's slots that the folder import and the exports report to")
by_name('function', 'src/pcapp/shell/processing_parts.cpp', 'showProcessPicturesDialog',
        "the batch processing opens the root's dialog")
by_name('property', 'src/pcapp/shell/processing_parts.cpp', 'selectionArea',
        "the batch processing hands the library the root's selection")
by_name('signature', 'src/pcapp/library/library.cpp', 'Progress(QVariant,QVariant,QVariant) ProgressComplete(QVariant)',
        "the folder import reports to its caller's slots")
by_name('function', 'src/pcapp/processing/export_controller.cpp', 'setCancelSlot',
        "the export gives the root's progress bar its cancel")
by_name('signature', 'src/pcapp/processing/export_controller.cpp', 'Progress(int,float) Success(int) Error(int)',
        "the export reports to its caller's slots")
by_name('signature', IMAGE_CONTROLLER, """
    SlotLoaded(SharedRgbHexLightfieldPtr,SharedMetadataPtr,SharedDemodStatusPtr) SlotLoadError(bool,SharedDemodStatusPtr)
    SlotDepthMap(SharedDepthStatePtr) SlotDepthMapSaved(QString) SlotDepthMapLoaded(SharedDepthStatePtr)
    SlotDepthMapLoadError(bool) SlotRefocused(QImage,SharedRefocusTilePtr) SlotEDOFDone(QImage,SharedRefocusTilePtr)
    SlotRefocusedWindow(QImage,SharedRefocusTilePtr) SlotRefocusedSlice(QImage,SharedRefocusTilePtr)
    SlotCanceled(SharedRefocusTilePtr) SlotThumbnail(QImage) SlotStackLoaded(SharedQRefocusStackPtr,QImage)
    SlotParallaxStackLoaded(SharedQEdofParallaxStackPtr,SharedViewParameterPtr) SlotStackLoadFailed(bool)
    SlotParallaxStackLoadFailed(bool) SlotLowQualityRefocusStackLoaded(SharedQRefocusStackPtr,QImage)
    SlotLowQualityParallaxStackLoaded(SharedQEdofParallaxStackPtr,SharedViewParameterPtr)
    SlotLowQualityRefocusStackLoadFailed(bool) SlotLowQualityParallaxStackLoadFailed(bool)
    SlotLazyLowQualityStackSaveCompleted(QString) SlotLazyLowQualityStackSaveError(bool)
    SlotOriginalStackLoaded(SharedQRefocusStackPtr,SharedQEdofParallaxStackPtr,SharedViewParameterPtr,QImage)
    SlotStackError(SharedRefocusTilePtr) SlotError(bool) SlotStackSaveCompleted(QString) SlotStackSaveError(bool)
    SlotLambdasCompleted(std::vector<float>) SlotUVSamplesLambdaMapCompleted(std::vector<LFE::NormPoint2F>,SharedLambdaMapPtr)
    SlotParallaxChunkFinished(std::vector<QImage>,int) SlotParallaxStackError(bool)
    SlotViewParamsCompleted(SharedViewParameterPtr) SlotFilterPreview(QImage)
    SlotRefocusFilterDone(std::vector<QImage>,std::vector<float>)
    SlotParallaxFilterDone(std::vector<QImage>,std::vector<LFE::NormPoint2F>)""",
        "the image controller's slots that the engine launches report to")
by_name('property', IMAGE_CONTROLLER, 'scrimOpacity',
        "the image controller dims the main picture while it is not ready")
by_name('signature', 'src/pcapp/processing/stack_controller.cpp', 'Done(QString) Error()',
        "the stack rewrite reports to its caller's slots")
by_name('signature', 'src/pcapp/server/upload_request.cpp', 'UploadPicture(QString) ImageControllerError()',
        "the upload's slots that its stack rewrite reports to")
by_name('signature', 'src/pcapp/server/server_session.cpp', """
    UpdateAvailable(QString,QString,QString,QString) NoUpdateAvailable() Progress(qint64,qint64)
    DownloadComplete(QByteArray) Error(QString)""",
        "the firmware requests report to the camera's slots")
by_name('signature', 'src/pcapp/camera/camera_updater.cpp', """
    SlotUpdateAvailable(QString,QString,QString,QString) SlotFinish() SlotDownloadProgress(qint64,qint64)
    SlotUpdate(QByteArray) SlotDownloadError(QString)""",
        "the firmware check's receiver and slots")
by_name('function', 'src/pcapp/ui/mouse_wheel_handler.cpp', 'RegisterEventViewWheelHandler',
        'the story view registers its wheel handler with the application object')
by_name('signature', 'src/pcapp/ui/mouse_wheel_handler.cpp', 'RegisterEventViewWheelHandler(MouseWheelHandler*)',
        'and asks first whether the application object has the slot')
by_name('signature', 'src/pcapp/ui/picture_viewer.cpp', 'readyForFilters(bool) SlotScrimVisibilityChanged(bool)',
        "the viewer's scrim follows the player it is handed")
by_name('function', 'src/pcapp/ui/select_helper.cpp', 'select deselect setPicture animateChanges',
        'the selection helper calls the thumbnails and their stories')
by_name('property', 'src/pcapp/ui/select_helper.cpp',
        'picturePtr parentEventIndex indexInEvent parentEvent selected beingDragged',
        "the selection helper reads and marks the thumbnails")
by_name('function', 'src/pcapp/ui/thumbnail_view_manager.cpp', """
    getGridRef getHeightOffset getPositionedItemsCount getPositionedItemByIndex getAllItemsCount getItemByIndex
    relayout getNumColForThumbSize setSelected""",
        "the thumbnail view manager walks the story column, its stories and their grids")
by_name('property', 'src/pcapp/ui/thumbnail_view_manager.cpp', """
    contentY height thumbnailSize thumbSrcSize offScreenSrcSize eventNumColumns y hasVisibleContents expanded
    inCacheWindow thumbSize""",
        "the thumbnail view manager reads the scroll, the column and its stories")
by_name('item', 'src/pcapp/ui/thumbnail_view_manager.cpp', 'EventsContainer EventsFlickable Event ImageThumbnail',
        'the thumbnail view manager takes only the items of these names')

# Files in which a name arrives in a variable and is passed on by name: the
# names their callers pass are read through LOCAL_FORMS (or FORMS).
FORWARDERS = {
    'src/pcapp/shell/qml_calls.cpp': 'CallQml and ConnectByName',
    'src/pcapp/ui/scene_query.cpp': 'FindByName',
    'src/pcapp/server/request_list.cpp': 'PostMethodCall',
    'src/pcapp/server/server_session.cpp': 'ForEachListed',
    'src/pcapp/shell/main_window.cpp': 'CallOnItemAndClear, CallOnRootAndClear',
    'src/pcapp/shell/app_controller_menus.cpp': "the root's menu entries and state signals",
    'src/pcapp/ui/select_helper.cpp': 'Call, IntOf',
    'src/pcapp/ui/thumbnail_view_manager.cpp': 'Call, Read, Write and their kin',
}

# Calls by name that no part of the design needs but that stay by name,
# because a typed call would serve them worse; a new one fails. Files as in
# BY_NAME.
#
# A call posted to another thread, or a
# connection from a job that a pool thread deletes, stays by name: a typed
# one carries a slot object that both threads touch and that Qt frees under
# a reference count the thread checker cannot see, so the checker reports
# races on it; a posted call by name is touched by Qt alone. The
# thumbnail view manager follows the notification of a QML flickable, whose
# class is Qt's private one.
KEPT_BY_NAME = {
    # Posted to a request of another thread.
    ('src/pcapp/server/server_session.cpp', 'signature', name) for name in (
        'Restart()', 'Cancel()')
} | {
    # Posted to the model's thread by the threads that change the library.
    ('src/pcapp/library/event.cpp', 'function', 'ApplyPostedChanges'),
    ('src/pcapp/library/library.cpp', 'function', 'ApplyPostedChanges'),
    # From the folder import's job, which the pool deletes, to the root.
    ('src/pcapp/library/library.cpp', 'signature', 'FilesLeftOut(QVariant,QVariant,QVariant)'),
    (APP_CONTROLLER, 'signature', 'importFilesLeftOut(QVariant,QVariant,QVariant)'),
    # Posted to a cookie jar of another thread.
    ('src/pcapp/server/network_factory.cpp', 'function', 'Clear'),
    # From the JPEG write job, which the pool deletes.
    ('src/pcapp/processing/export_controller.cpp', 'signature', 'Success()'),
    ('src/pcapp/processing/export_controller.cpp', 'signature', 'Error()'),
    ('src/pcapp/processing/export_controller.cpp', 'signature', 'SlotWrite()'),
    ('src/pcapp/processing/export_controller.cpp', 'signature', 'SlotWriteError()'),
    ('src/pcapp/ui/thumbnail_view_manager.cpp', 'signature', 'UpdateTextures()'),
}

# The forms of a call by name: the function and the argument that holds the
# name. First the framework's own, then this program's helpers that any file
# may call.
FORMS = {
    'SIGNAL': [('signature', 0)], 'SLOT': [('signature', 0)],
    'invokeMethod': [('function', 1)], 'indexOfMethod': [('signature', 0)],
    'indexOfSignal': [('signature', 0)], 'indexOfSlot': [('signature', 0)],
    'QQmlProperty::read': [('property', 1)], 'QQmlProperty::write': [('property', 1)],
    'property': [('property', 0)], 'setProperty': [('property', 0)], 'indexOfProperty': [('property', 0)],
    'findChild': [('item', 0)], 'findChildren': [('item', 0)],
    'CallQml': [('function', 1)], 'ConnectByName': [('signature', 1), ('signature', 3)],
    'FindByName': [('item', 1)], 'PostMethodCall': [('signature', 2)],
}

# A file's own helpers that take a name and pass it on, read like FORMS in
# that file; and tables of names, each a pattern whose groups are names.
LOCAL_FORMS = {
    'src/pcapp/shell/main_window.cpp': {'CallOnItemAndClear': [('function', 0)],
                                        'CallOnRootAndClear': [('function', 0)]},
    'src/pcapp/shell/app_controller_menus.cpp': {'rootEntry': [('function', 3)]},
    'src/pcapp/server/server_session.cpp': {'ForEachListed': [('signature', 1)]},
    'src/pcapp/ui/select_helper.cpp': {'CallFunction': [('function', 1)], 'IntOf': [('property', 1)]},
    'src/pcapp/ui/thumbnail_view_manager.cpp': {
        'Call': [('function', 1)], 'CallInt': [('function', 1)], 'CallItem': [('function', 1)],
        'Read': [('property', 1)], 'ReadInt': [('property', 1)], 'ReadBool': [('property', 1)],
        'Write': [('property', 1)], 'Named': [('item', 1)]},
}
LOCAL_TABLES = {
    # What lies under the cursor, by its object name.
    'src/pcapp/shell/main_window.cpp': [('item', re.compile(r'\bname\s*[!=]=\s*"(\w+)"'))],
    # The root's state signals and the controller's slots they reach.
    'src/pcapp/shell/app_controller_menus.cpp': [
        ('signature', re.compile(r'\{\s*"(\w+\([^"]*\))"\s*,\s*"(\w+\([^"]*\))"\s*\}'))],
}

SOURCE = re.compile(r'\.(h|hpp|c|cc|cpp|inl)$')
CMAKE = re.compile(r'(^|/)CMakeLists\.txt$')
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)
# An include of a name a macro holds: the macro's definition says which file.
MACRO_INCLUDE = re.compile(r'^\s*#\s*include\s+([A-Za-z_]\w*)', re.M)
MACRO_PATH = re.compile(r'^\s*#\s*define\s+([A-Za-z_]\w*)\s+["<]([^">]+)[">]', re.M)
TOP = ('src', 'bench', 'installer')


def tracked_files(root):
    try:
        listed = subprocess.run(['git', '-C', root, 'ls-files', '-z', '--', *TOP],
                                capture_output=True, check=True, text=True).stdout.split('\0')
    except (OSError, subprocess.CalledProcessError):
        listed = []
        for top in TOP:
            for folder, _, names in os.walk(os.path.join(root, top)):
                listed += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    # A tracked file deleted in the working tree is gone from the build too.
    return sorted(f.replace(os.sep, '/') for f in listed
                  if (SOURCE.search(f) or CMAKE.search(f)) and os.path.isfile(os.path.join(root, f)))


def tracked_sources(root):
    return [f for f in tracked_files(root) if SOURCE.search(f)]


def folder_of(path):
    """The listed folder a file belongs to, or None."""
    parts = path.split('/')[:-1]
    for n in range(len(parts), 0, -1):
        folder = '/'.join(parts[:n])
        if folder in FOLDERS:
            return folder
    return None


def read(root, path):
    with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
        return f.read()


def include_edges(root, files, texts, problems=None):
    """(including file, included file) for each include of a file of the tree,
    also through a macro that names the file."""
    known = set(files)
    macros = {}
    for path in files:
        for name, value in MACRO_PATH.findall(texts[path]):
            macros.setdefault(name, set()).add(value)
    for path in files:
        names = INCLUDE.findall(texts[path])
        for macro in MACRO_INCLUDE.findall(texts[path]):
            if macro in macros:
                names += sorted(macros[macro])
            elif problems is not None:
                problems.append(f'{path}: includes through the macro {macro}, which names no file the check can see')
        for name in names:
            for candidate in ('src/' + name, os.path.normpath(os.path.join(os.path.dirname(path), name))):
                if candidate in known:
                    yield path, candidate
                    break


def configured_graph(root):
    """Configures the tree at root into a scratch folder; the graph it wrote."""
    import shutil
    import tempfile
    build = tempfile.mkdtemp(prefix='kelvo-layering-build-')
    try:
        done = subprocess.run(['cmake', '-S', root, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo'],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError('configuring the tree failed:\n' + done.stdout[-3000:] + done.stderr[-3000:])
        return read_targets(os.path.join(build, 'layering_targets.json'))
    finally:
        shutil.rmtree(build, ignore_errors=True)


def read_targets(path):
    import json
    with open(path, encoding='utf-8') as f:
        return json.load(f)


def build_graph(graph):
    """name -> (folder, serves tests, [links], [sources]) with folders and
    sources relative to the tree; what the build generates is left out."""
    source_root = graph['source'].rstrip('/')
    targets = {}
    for entry in graph['targets']:
        folder_dir = os.path.relpath(entry['dir'], source_root).replace(os.sep, '/')
        sources = []
        for source in entry['sources']:
            if not source:
                continue
            full = source if os.path.isabs(source) else os.path.join(entry['dir'], source)
            relative = os.path.relpath(os.path.normpath(full), source_root).replace(os.sep, '/')
            if not relative.startswith('../'):
                sources.append(relative)
        links = [link for link in entry['links'] if link]
        targets[entry['name']] = (folder_of(folder_dir + '/CMakeLists.txt'), bool(entry['serves_tests']), links,
                                  sources)
    return targets


def link_edges(targets):
    """(target, its folder, linked folder, whether it serves tests) for each
    link to a target of another folder. A target in no listed folder (the
    engine's `lfe`, all of it) stands for what it links."""
    def folders_of(name, seen):
        if name not in targets or name in seen:
            return set()
        folder = targets[name][0]
        if folder is not None:
            return {folder}
        seen.add(name)
        return set().union(*(folders_of(n, seen) for n in targets[name][2]))

    for name, (folder, test, links, _) in sorted(targets.items()):
        if folder is None:
            continue
        for link in links:
            for target in sorted(folders_of(link, set())):
                if target != folder:
                    yield name, folder, target, test


QT_MODULE = re.compile(r'^Qt6?::(\w+)$')


def gui_links(targets):
    """(target, folder, module) for each GUI module a program target links
    directly outside the views."""
    for name, (folder, test, links, _) in sorted(targets.items()):
        if test or folder is None or folder in VIEW_FOLDERS or folder in ANY_TARGET:
            continue
        for link in links:
            m = QT_MODULE.match(link)
            if m and m.group(1) in GUI_MODULES:
                yield name, folder, m.group(1)


def test_files(files, texts, targets, includes):
    """The files that serve tests only: sources every target of which serves
    tests, and headers every includer of which does (benchmarks, which may
    use anything, aside)."""
    listed = {}
    for _, test, _, sources in targets.values():
        for source in sources:
            listed.setdefault(source, []).append(test)
    tests = {f for f, flags in listed.items() if all(flags)}
    includers = {}
    for path, included in includes:
        if folder_of(path) not in ANY_TARGET:
            includers.setdefault(included, set()).add(path)
    changed = True
    while changed:
        changed = False
        for path in files:
            if path in tests or path in listed or path not in includers:
                continue
            if includers[path] <= tests:
                tests.add(path)
                changed = True
    return tests


COMMENT_OR_STRING = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def strip_comments(text):
    """The text without its comments, its string literals and lines kept."""
    return COMMENT_OR_STRING.sub(lambda m: m.group(0) if m.group(0)[0] in '"\'' else '\n' * m.group(0).count('\n'),
                                 text)


def arguments(text, start):
    """The arguments of the call whose '(' is at start, as stripped texts."""
    args, depth, begin, i = [], 0, start + 1, start
    while i < len(text):
        c = text[i]
        if c in '"\'':
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            i = j
        elif c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
            if depth == 0:
                args.append(text[begin:i].strip())
                return [a for a in args if a] if args != [''] else []
        elif c == ',' and depth == 1:
            args.append(text[begin:i].strip())
            begin = i + 1
        i += 1
    return args


STRING = re.compile(r'^(?:QString\(|QStringLiteral\(|QLatin1String\()?"((?:[^"\\]|\\.)*)"\)?$')


# What stands before the name of a function that is declared or defined:
# its result type.
DECLARED = re.compile(r'(\b(bool|void|int|auto|QVariant|QObject|QQuickItem)|\w>|\w\s*[*&])\s+$')


def call_pattern(names):
    return re.compile(r'\b(' + '|'.join(re.escape(n) for n in sorted(names)) + r')\s*(<[^;(){}]*>)?\s*\(')


# The texts that SIGNAL() and SLOT() make, written out: a digit, then the signature.
RAW_SIGNATURE = re.compile(r'"[012]([A-Za-z_]\w*\([^"]*\))"')
# A property object made for a name: QQmlProperty(object, "name"), or a variable of it.
QML_PROPERTY = re.compile(r'\bQQmlProperty(?:\s+\w+)?\s*[({]')


def normalised(name):
    return re.sub(r'\s+', '', name)


def calls_by_name(path, text):
    """(line, kind, name or None) for each call by name of a source text;
    None where the name is not a literal (a name passed on)."""
    forms = {**FORMS, **LOCAL_FORMS.get(path, {})}
    if path not in LOCAL_TABLES and not re.search('|'.join(re.escape(f) for f in forms) + '|objectName|QQmlProperty|"[012]',
                                                  text):
        return
    text = strip_comments(text)
    for m in RAW_SIGNATURE.finditer(text):
        yield text.count('\n', 0, m.start()) + 1, 'signature', normalised(m.group(1))
    for m in QML_PROPERTY.finditer(text):
        args = arguments(text, m.end() - 1)
        if len(args) >= 2:
            literal = STRING.match(args[1])
            yield (text.count('\n', 0, m.start()) + 1, 'property',
                   literal.group(1) if literal else None)
    for m in call_pattern(forms).finditer(text):
        function = m.group(1)
        before = re.sub(r'(\w+::)+$', '', text[max(0, m.start() - 80):m.start()])
        if '::' not in function and text[max(0, m.start() - 2):m.start()] == '::' and \
                re.search(r'QQmlProperty::$', text[max(0, m.start() - 20):m.start()]):
            continue  # QQmlProperty::read and ::write are read as themselves
        if DECLARED.search(before):
            continue  # a declaration or definition of the function itself
        line = text.count('\n', 0, m.start()) + 1
        start = m.end() - 1
        if function in ('SIGNAL', 'SLOT'):
            depth, i = 0, start
            while i < len(text):
                depth += {'(': 1, ')': -1}.get(text[i], 0)
                if depth == 0:
                    break
                i += 1
            yield line, 'signature', normalised(text[start + 1:i])
            continue
        args = arguments(text, start)
        for kind, index in forms[function]:
            if index >= len(args):
                continue  # findChild<T>() finds by type, not by name
            arg = args[index]
            literal = STRING.match(arg)
            if literal:
                yield line, kind, normalised(literal.group(1)) if kind == 'signature' else literal.group(1)
            elif function in FORMS and function not in LOCAL_FORMS.get(path, {}) and not (
                    arg.startswith(('[', '&', 'SLOT(', 'SIGNAL(', 'Qt::')) or re.match(r'^-?\d+$', arg)):
                # A lambda, a member pointer, a property index or an option is typed.
                yield line, kind, None
    for m in OBJECT_NAME.finditer(text):
        yield text.count('\n', 0, m.start()) + 1, 'item', m.group(1)
    for kind, pattern in LOCAL_TABLES.get(path, []):
        for m in pattern.finditer(text):
            for name in m.groups():
                yield text.count('\n', 0, m.start()) + 1, kind, normalised(name)


OBJECT_NAME = re.compile(r'objectName\(\)\s*[!=]=\s*(?:QLatin1String\(|QStringLiteral\()?"(\w+)"')


def allowed_by_name(path, kind, name, used=None):
    """Whether the list gives the call to the file; `used` collects the
    entries that allowed it ((index, name) of BY_NAME, or the kept entry)."""
    allowed = False
    for index, (entry_kind, files, names, _) in enumerate(BY_NAME):
        if entry_kind == kind and name in names and any(fnmatch.fnmatchcase(path, f) for f in files):
            allowed = True
            if used is not None:
                used.add((index, name))
    for entry in KEPT_BY_NAME:
        f, k, n = entry
        if k == kind and n == name and fnmatch.fnmatchcase(path, f):
            allowed = True
            if used is not None:
                used.add(entry)
    return allowed


def find_cycle(graph):
    """One cycle of the folder graph as a list of folders, or None."""
    state = {}

    def visit(node, path):
        state[node] = 'open'
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 'open':
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path)
                if found:
                    return found
        path.pop()
        state[node] = 'done'
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def edge_allowed(source, target, test):
    if source in ANY_TARGET or (source, target) in EDGES:
        return True
    return test and (source, target) in TEST_EDGES


def check(root, graph=None):
    """The offences of the tree at root, as lines of text; graph is the
    build's graph of targets (read_targets), or None to configure the tree."""
    files = tracked_sources(root)
    texts = {f: read(root, f) for f in files}
    targets = build_graph(graph if graph is not None else configured_graph(root))
    problems = []
    for path in files:
        if folder_of(path) is None:
            problems.append(f'{path}: its folder is not listed in the layering check')
    includes = list(include_edges(root, files, texts, problems))
    tests = test_files(files, texts, targets, includes)
    used = set()
    for path, included in includes:
        source, target = folder_of(path), folder_of(included)
        if source is None or target is None or source == target:
            continue
        test = path in tests
        if not edge_allowed(source, target, test):
            problems.append(f'{path}: includes {included}, but {source} may not use {target}')
        elif not test:
            used.add((source, target))
    for name, source, target, test in link_edges(targets):
        if not edge_allowed(source, target, test):
            problems.append(f'{source}/CMakeLists.txt: {name} links {target}, but {source} may not use {target}')
        elif not test:
            used.add((source, target))
    gui_used = set()
    for name, folder, module in gui_links(targets):
        if (folder, module) in GUI_BELOW_VIEWS:
            gui_used.add((folder, module))
        else:
            problems.append(f'{folder}/CMakeLists.txt: {name} links Qt6::{module}, but below the views '
                            f'{folder} may not use a GUI module')
    for folder, module in sorted(set(GUI_BELOW_VIEWS) - gui_used):
        problems.append(f'{folder} -> Qt6::{module} is a GUI link of the layering check that the tree no longer has')
    for source, target in sorted(set(EDGES) - used):
        problems.append(f'{source} -> {target} is an edge of the layering check that the tree no longer has')
    graph_of_edges = {}
    for source, target in EDGES:
        graph_of_edges.setdefault(source, set()).add(target)
    cycle = find_cycle(graph_of_edges)
    if cycle:
        problems.append('the edges of the layering check form a cycle: ' + ' -> '.join(cycle))
    for path, helpers in sorted(LOCAL_FORMS.items()):
        for helper in sorted(helpers):
            if path in texts and not re.search(r'\b' + helper + r'\s*\(', texts[path]):
                problems.append(f'{path}: has no {helper} any more, through which the check reads names')
    named = set()
    for path in files:
        if path in tests or folder_of(path) in ANY_TARGET:
            continue
        for line, kind, name in sorted(calls_by_name(path, texts[path]), key=lambda call: call[0]):
            if name is None:
                if path not in FORWARDERS:
                    problems.append(f'{path}:{line}: a {kind} by a name in a variable, '
                                    f'outside the files that pass names on')
            elif not allowed_by_name(path, kind, name, named):
                problems.append(f'{path}:{line}: the {kind} "{name}" by name is not on the list of calls '
                                f'by name for this file')
    for index, (kind, files_of_entry, names, _) in enumerate(BY_NAME):
        for name in sorted(names):
            if (index, name) not in named:
                problems.append(f'the {kind} "{name}" of the calls by name for {" ".join(files_of_entry)} '
                                f'is called by name there no more')
    for entry in sorted(set(KEPT_BY_NAME) - named):
        problems.append(f'the {entry[1]} "{entry[2]}" kept by name for {entry[0]} is called by name there no more')
    return problems


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description='Checks the wiring of the tree.')
    parser.add_argument('root', nargs='?', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument('--targets', help="the build's layering_targets.json (default: configure the tree)")
    options = parser.parse_args(argv[1:])
    problems = check(options.root, read_targets(options.targets) if options.targets else None)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
