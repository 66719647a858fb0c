import QtQuick

// A glyph of the packaged icon font by name.
Text {
    id: root
    property string name: ""
    property real size: 20
    readonly property var glyphs: ({ "wifi-off": "\uf5aa", "shield": "\uf498", "shield-outline": "\uf499" })
    text: glyphs[name] || ""
    font.family: "Material Design Icons"
    font.pixelSize: size
    textFormat: Text.PlainText
}
