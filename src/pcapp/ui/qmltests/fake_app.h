/*
 * Stands in for the application object and the country helper while the views run under test, with
 * no program behind them. Calls that the views make for their effect go through one private
 * recorder, which appends a line of text and signals the change, so a test can wait on the list or
 * count an exact line. Answers come from plain fields that a test writes beforehand as properties;
 * several of the pure queries leave no trace in the list. A call to reset between tests clears the
 * list and restores most of the answers.
 */
#pragma once

// The application object as the QML sees it ("app"), recording every call as
// "Name(arg,arg)" in `calls`; its answers come from its properties, which the
// tests set. The first-time counters follow the program's rules: sections 0
// and 1 are due while below 2, section 2 exactly at 2.

#include <QObject>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "pcapp/ui/scene_query.h"

class FakeApp : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList calls MEMBER m_calls NOTIFY callsChanged)
  Q_PROPERTY(QQuickItem* sceneRoot MEMBER m_sceneRoot)
  Q_PROPERTY(QVariantList ftuCounters MEMBER m_ftuCounters)
  Q_PROPERTY(int initialThumbSize MEMBER m_initialThumbSize)
  Q_PROPERTY(bool chooseAnswer MEMBER m_chooseAnswer)
  Q_PROPERTY(bool versionSupported MEMBER m_versionSupported)
  Q_PROPERTY(bool networkConnected MEMBER m_networkConnected)
  Q_PROPERTY(bool firstTimeUse MEMBER m_firstTimeUse)
  Q_PROPERTY(int processAnswer MEMBER m_processAnswer)
  Q_PROPERTY(QVariantMap settings MEMBER m_settings)
  Q_PROPERTY(QObject* lastServer MEMBER m_lastServer)
  Q_PROPERTY(int secondsPerPicture MEMBER m_secondsPerPicture)
  Q_PROPERTY(float playerX MEMBER m_playerX)
  Q_PROPERTY(float playerY MEMBER m_playerY)
  Q_PROPERTY(float playerWidth MEMBER m_playerWidth)
  Q_PROPERTY(float playerHeight MEMBER m_playerHeight)

 public:
  using QObject::QObject;

  // Leaves sceneRoot, lastServer, secondsPerPicture and the player's position and size as they
  // were; a test that changes those has to put them back itself.
  Q_INVOKABLE void reset() {
    m_calls.clear();
    // With these counters no section is due: 2 is not below 2 for sections 0 and 1, and 3 is past
    // the exact 2 that section 2 waits for.
    m_ftuCounters = {2, 2, 3};
    m_initialThumbSize = 40;
    m_chooseAnswer = true;
    m_versionSupported = true;
    m_networkConnected = true;
    m_firstTimeUse = false;
    m_processAnswer = 0;
    m_settings.clear();
    // Comes last, so that a handler of the signal already sees every restored answer.
    emit callsChanged();
  }
  // How often the call was made, written as it is recorded.
  Q_INVOKABLE int count(const QString& call) const { return static_cast<int>(m_calls.count(call)); }

  Q_INVOKABLE int getInitialThumbSize() {
    Record("getInitialThumbSize");
    return m_initialThumbSize;
  }
  Q_INVOKABLE bool NeedToShowFtu(int type) const {
    // An index outside the list reads as 0, which makes an unknown section count as due.
    const int counter = m_ftuCounters.value(type).toInt();
    return type == 2 ? counter == 2 : counter < 2;
  }
  // Each uncompleted use adds one until the section's limit; a completed one jumps straight to it.
  // Section 0 at 0 goes to 1, still due, then to 2 and is done; section 2 at 2 is due and one use
  // takes it to 3. The section must have an entry in ftuCounters, since the write indexes the list
  // directly.
  Q_INVOKABLE void SetFtuUsage(int type, bool completed) {
    Record("SetFtuUsage", {type, completed});
    const int required = type == 2 ? 3 : 2;
    const int counter = m_ftuCounters.value(type).toInt();
    if (counter < required) m_ftuCounters[type] = completed ? required : counter + 1;
  }
  Q_INVOKABLE void HidePlayer() { Record("HidePlayer"); }
  Q_INVOKABLE void ShowPlayer() { Record("ShowPlayer"); }
  Q_INVOKABLE void ConnectPlayerToController() { Record("ConnectPlayerToController"); }
  Q_INVOKABLE void DisconnectPlayerFromController() { Record("DisconnectPlayerFromController"); }
  Q_INVOKABLE void otherLibrary() { Record("otherLibrary"); }
  Q_INVOKABLE void createNewLibrary() { Record("createNewLibrary"); }
  Q_INVOKABLE bool chooseLibrary(int index) {
    Record("chooseLibrary", {index});
    return m_chooseAnswer;
  }
  // Reads only what the test put in `settings`: setSetting records its call without storing, so a
  // value set by a view does not come back here.
  Q_INVOKABLE QVariant getSetting(const QString& key, const QVariant& defaultValue) const {
    return m_settings.value(key, defaultValue);
  }
  Q_INVOKABLE void setSetting(const QString& key, const QVariant& value) { Record("setSetting", {key, value}); }
  Q_INVOKABLE bool appVersionSupported() const { return m_versionSupported; }
  Q_INVOKABLE bool isConnectedToNetwork() const { return m_networkConnected; }
  Q_INVOKABLE void checkUpdate() { Record("checkUpdate"); }
  // The object is left out of the record, which reads "UploadMetrics(true)" or
  // "UploadMetrics(false)".
  Q_INVOKABLE void UploadMetrics(QObject*, bool force) { Record("UploadMetrics", {force}); }
  Q_INVOKABLE void setDeleteAfterImportMenuOption(bool doDelete, bool remember) {
    Record("setDeleteAfterImportMenuOption", {doDelete, remember});
  }
  Q_INVOKABLE bool IsFirstTimeUse() const { return m_firstTimeUse; }
  Q_INVOKABLE void toggleFpsCounter() { Record("toggleFpsCounter"); }
  // The item of that object name at a scene point of the test's scene
  // (sceneRoot), as the application object answers it; 0 when none.
  Q_INVOKABLE QVariant getEventObjectUnderCoordinates(int x, int y, const QString& type) const {
    // An item has no window until it is placed in a scene, and the lookup starts from the window's
    // root item.
    if (m_sceneRoot && m_sceneRoot->window()) {
      for (QQuickItem* item : SceneQuery::ItemsAt(m_sceneRoot->window()->contentItem(), QPointF(x, y))) {
        // The first match in the order of ItemsAt wins. Handing it over as a plain QObject pointer
        // lets QML use it as an object, while the 0 below tests as false there.
        if (item->objectName() == type && item->isVisible()) return QVariant::fromValue<QObject*>(item);
      }
    }
    return QVariant(0);
  }
  Q_INVOKABLE void setInitialLoadingComplete() { Record("setInitialLoadingComplete"); }
  Q_INVOKABLE void HandleEventViewEmptyChange(bool empty) { Record("HandleEventViewEmptyChange", {empty}); }
  Q_INVOKABLE void setCursorForObject(QObject*, const QString& shape) { Record("setCursorForObject", {shape}); }
  Q_INVOKABLE void setPictureViewMode(bool inPicView) { Record("setPictureViewMode", {inPicView}); }
  Q_INVOKABLE int ProcessForParallax(int kind) {
    Record("ProcessForParallax", {kind});
    return m_processAnswer;
  }
  // The pictures passed are not recorded, so the entry is always "deletePictures()".
  Q_INVOKABLE void deletePictures(const QVariant&) { Record("deletePictures"); }
  Q_INVOKABLE void LoadPlayerFtu(int page) { Record("LoadPlayerFtu", {page}); }
  Q_INVOKABLE void pictureSelected(const QVariant&) { Record("pictureSelected"); }
  Q_INVOKABLE int getDurationToProcessSinglePictureForParallax() const { return m_secondsPerPicture; }
  Q_INVOKABLE void openFileBrowser(const QString& path) { Record("openFileBrowser", {path}); }
  Q_INVOKABLE void clearCookies() { Record("clearCookies"); }
  Q_INVOKABLE void showImportLeftOut(const QString& text, const QString& details) {
    Record("showImportLeftOut", {text, details});
  }

 signals:
  void callsChanged();
  // No method here emits this or the two signals after it; QML can raise them by calling them, as
  // in app.depthToggled().
  void depthToggled();
  void refocusTypeToggled();
  void highQualityRefocusToggled();

 private:
  QQuickItem* m_sceneRoot = nullptr;
  // SetFtuUsage(1, true) becomes "SetFtuUsage(1,true)" and a call without arguments
  // "HidePlayer()". Commas inside an argument are not escaped, and a value with no text form
  // leaves an empty place between the commas.
  void Record(const QString& name, const QVariantList& arguments = {}) {
    QStringList texts;
    for (const QVariant& a : arguments) texts << a.toString();
    m_calls << name + "(" + texts.join(",") + ")";
    emit callsChanged();
  }

  QStringList m_calls;
  // These starting values match those of reset, so a test that runs before the first reset meets
  // the same state.
  QVariantList m_ftuCounters{2, 2, 3};
  int m_initialThumbSize = 40;
  bool m_chooseAnswer = true;
  bool m_versionSupported = true;
  bool m_networkConnected = true;
  bool m_firstTimeUse = false;
  int m_processAnswer = 0;
  QVariantMap m_settings;
  QObject* m_lastServer = nullptr;
  int m_secondsPerPicture = 45;
  float m_playerX = 0;
  float m_playerY = 0;
  float m_playerWidth = 0;
  float m_playerHeight = 0;
};

// The country helper as the views use it ("localeHelper"): it counts the
// requests; the tests answer them through the session's localeSuccessful.
class FakeLocaleHelper : public QObject {
  Q_OBJECT
  Q_PROPERTY(int requests MEMBER m_requests NOTIFY requestsChanged)

 public:
  using QObject::QObject;
  Q_INVOKABLE void getCountriesList(const QVariant&) {
    ++m_requests;
    // Sent after the count has gone up, so a handler reads the new number.
    emit requestsChanged();
  }

 signals:
  void requestsChanged();

 private:
  // Nothing here sets it back; a test compares with an earlier reading or writes the property
  // itself.
  int m_requests = 0;
};
