import QtQuick

// A glyph of the packaged icon font (Material Design Icons) by name; never an emoji, which a
// desktop without an emoji font draws as a box. `struck` draws a stroke through it.
Text {
    id: root
    property string name: ""
    property real size: AppTheme.icon
    property bool struck: false
    readonly property var glyphs: ({
        "account": "\uf004", "alert": "\uf026", "alert-circle-outline": "\uf5d6", "alert-outline": "\uf02a",
        "arrow-left": "\uf04d", "arrow-right": "\uf054", "cellphone": "\uf11c", "check": "\uf12c",
        "check-all": "\uf12d", "check-circle": "\uf5e0", "checkbox-blank-circle-outline": "\uf130",
        "checkbox-marked-circle-outline": "\uf134", "chevron-right": "\uf142", "close": "\uf156",
        "cloud-upload": "\uf167", "content-copy": "\uf18f", "delete": "\uf1c0", "domain": "\uf1d7",
        "email-outline": "\uf1f0", "eye": "\uf208", "eye-off": "\uf209", "inbox": "\uf2fb",
        "information-outline": "\uf2fd", "lock-outline": "\uf341", "logout": "\uf343", "refresh": "\uf450",
        "shield": "\uf498", "shield-outline": "\uf499", "sync": "\uf4e6", "theme-light-dark": "\uf50e",
        "wifi-off": "\uf5aa", "wrench": "\uf5b7",
        "account-minus": "\uf00d", "account-multiple": "\uf00e", "backup-restore": "\uf06f", "bell": "\uf09a",
        "book-open-variant": "\uf0be", "briefcase": "\uf0d6", "calendar": "\uf0ed", "cart": "\uf110",
        "checkbox-marked-outline": "\uf135", "clipboard-text": "\uf14e", "clock": "\uf150", "credit-card": "\uf19b",
        "currency-eur": "\uf1ad", "delete-forever": "\uf5e8", "file": "\uf214", "file-document": "\uf219",
        "flag": "\uf23b", "folder": "\uf24b", "home": "\uf2dc", "layers": "\uf328", "truck": "\uf53d"
    })
    text: glyphs[name] || ""
    color: AppTheme.text
    font.family: "Material Design Icons"
    font.pixelSize: size
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter

    Rectangle {
        visible: root.struck
        anchors.centerIn: parent
        width: root.size * 1.2
        height: Math.max(2, root.size / 9)
        rotation: 45
        color: root.color
    }
}
