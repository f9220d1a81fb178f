// The test case of these tests: any warning during a test function fails it
// (warnings while a file loads fail the whole run, see qml_test_main.cpp).
import QtQuick
import QtTest

TestCase {
    when: windowShown
    function init() { failOnWarning(/.*/) }

    // Waits for the next frame of the item's window, asking the window for
    // one first: a scene with nothing left to change draws none, and the wait
    // would otherwise run out its whole time (five seconds) for nothing.
    function waitForRendering(item, timeout) {
        if (item && item.Window.window)
            item.Window.window.update()
        return qtest_results.waitForRendering(item, timeout === undefined ? 5000 : timeout)
    }
}
