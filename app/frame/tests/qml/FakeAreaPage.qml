import QtQuick

// Stands in for an area's page: shows its route, goes back on request.
Rectangle {
    property string route: ""
    signal navigate(string target)
    signal back()
    objectName: "fakeAreaPage"
    color: "white"
    focus: true
    Text { objectName: "fakeAreaRoute"; text: parent.route }
}
