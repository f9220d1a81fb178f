// The test case of these tests: any warning during a test function fails it
// (warnings while a file loads fail the whole run, see qml_test_main.cpp).
import QtQuick
import QtTest

TestCase {
    when: windowShown
    function init() { failOnWarning(/.*/) }
}
