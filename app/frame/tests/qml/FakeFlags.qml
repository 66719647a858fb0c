import QtQuick

QtObject {
    property bool forceSellanPhone: false
    property bool forceZuvoTablet: false
    property bool ready: true
}
