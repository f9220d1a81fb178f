import QtQuick

Rectangle {
    width: 1393
    height: 812
    color: "#1B1B1B"
}
