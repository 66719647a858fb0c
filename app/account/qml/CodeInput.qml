import QtQuick
import QtQuick.Controls
import Tarnel.Account
import Tarnel.Core

// A large centred input that keeps only digits, at most `length` of them.
AppTextField {
    id: root
    property int length: 6
    placeholder: "6-stelliger Code"
    inputMethodHints: Qt.ImhDigitsOnly
    horizontalAlignment: TextInput.AlignHCenter
    font.pixelSize: 24
    font.letterSpacing: 6
    filter: function(text, previous) { return AccountRules.filterDigits(text, root.length) }
    readonly property bool complete: text.length === length
}
