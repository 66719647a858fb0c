import QtQuick

// The heading of a group of rows or choices: small bold secondary text.
Text {
    font.pixelSize: AppTheme.fontSmall
    font.bold: true
    color: AppTheme.sub
    textFormat: Text.PlainText
}
