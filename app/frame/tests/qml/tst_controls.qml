import QtQuick
import QtTest
import Tarnel.Core
import Tarnel.Frame

// Every shared control drawn in the light and the dark theme: the pixels of its surfaces and
// the colours of its texts are the theme's colours (ThemeProvider.colors, fed to AppTheme the
// way the Root feeds it).
Item {
    id: stage
    width: 800
    height: 900

    Rectangle { id: page; anchors.fill: parent; color: AppTheme.bg }

    Component { id: buttonComponent; AppButton { text: "Speichern" } }
    Component { id: fieldComponent; AppTextField { width: 300; label: "E-Mail"; text: "a@b.de" } }
    Component { id: cardComponent; AppCard { width: 300; Text { text: "Inhalt" } } }
    Component { id: chipComponent; AppChip { text: "AKTIV" } }
    Component { id: tabComponent; AppTabBar { width: 300; model: [{ key: "a", label: "Eins" }, { key: "b", label: "Zwei" }]; current: "b"; objectPrefix: "tab_" } }
    Component { id: rowComponent; AppListRow { width: 300; iconName: "cellphone"; title: "Titel"; subtitle: "Untertitel" } }
    Component { id: emptyComponent; AppEmptyState { width: 300; title: "Leer"; text: "Nichts da"; actionText: "Neu laden" } }
    Component { id: headerComponent; AppSectionHeader { text: "Abschnitt" } }
    Component { id: noticeComponent; AppNotice { width: 300; message: "Etwas ging schief" } }
    Component { id: iconComponent; AppIcon { name: "shield" } }
    Component { id: comboComponent; AppComboBox { width: 300; model: ["Zimmerei", "Dachdeckung"]; currentIndex: -1; placeholder: "Gewerk auswählen..." } }
    Component { id: pageComponent; AppPageFrame { width: 300; height: 200; Text { text: "Seite" } } }
    Component {
        id: dialogComponent
        CardDialog {
            title: "Frage"; message: "Wirklich?"; anchors.centerIn: parent
            buttons: [{ text: "Abbrechen", style: "cancel" }, { text: "Löschen", style: "destructive" }, { text: "Weiter" }]
        }
    }

TestCase {
    id: tc
    name: "Controls"
    when: windowShown
    width: 800
    height: 900

    property string previousMode: ""
    function initTestCase() { previousMode = ThemeProvider.mode }
    function cleanupTestCase() {
        AppTheme.colors = null
        ThemeProvider.setMode(previousMode)
    }

    function use(mode) {
        ThemeProvider.setMode(mode)
        AppTheme.colors = Qt.binding(() => ThemeProvider.colors)
        compare(ThemeProvider.isDark, mode === "dark")
        return ThemeProvider.colors
    }
    // Each control is drawn alone: the earlier ones are hidden.
    property var shown: []
    function make(component, props) {
        for (const earlier of shown)
            if (earlier)
                earlier.visible = false
        const item = createTemporaryObject(component, stage, Object.assign({ x: 20, y: 20 }, props || {}))
        shown.push(item)
        verify(item !== null)
        waitForRendering(item)
        return item
    }
    // Within one step per channel: the software renderer draws solid fills exactly.
    function near(actual, expected) {
        const a = Qt.color(actual), e = Qt.color(expected)
        return Math.abs(a.r - e.r) <= 1.5 / 255 && Math.abs(a.g - e.g) <= 1.5 / 255 && Math.abs(a.b - e.b) <= 1.5 / 255
    }
    function pixelIs(item, x, y, expected, what) {
        const img = grabImage(item)
        const got = img.pixel(x, y)
        verify(near(got, expected), what + ": drew " + got + " at " + x + "," + y + ", the theme says " + expected)
    }
    function colorIs(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + ", the theme says " + expected)
    }

    function test_fallbackIsTheLightTheme() {
        const light = use("light")
        AppTheme.colors = null
        for (const key of Object.keys(light))
            colorIs(AppTheme.lightColors[key], light[key], "fallback " + key)
    }

    function test_controls_data() {
        return [{ tag: "light", mode: "light" }, { tag: "dark", mode: "dark" }]
    }
    function test_controls(data) {
        const c = use(data.mode)
        colorIs(AppTheme.bg, c.bg, "page background")
        pixelIs(page, 5, 5, c.bg, "page")

        const primary = make(buttonComponent, { kind: "primary" })
        pixelIs(primary, 4, primary.height / 2, c.active, "primary button")
        colorIs(primary.textColor, c.activeText, "primary button text")
        const disabled = make(buttonComponent, { kind: "primary", canPress: false })
        pixelIs(disabled, 4, disabled.height / 2, c.border, "disabled primary button")
        colorIs(disabled.textColor, c.sub, "disabled primary button text")
        const secondary = make(buttonComponent, { kind: "secondary" })
        pixelIs(secondary, 6, secondary.height / 2, c.card, "secondary button")
        pixelIs(secondary, secondary.width / 2, 0, c.border, "secondary button border")
        colorIs(secondary.textColor, c.text, "secondary button text")
        const danger = make(buttonComponent, { kind: "danger" })
        pixelIs(danger, 4, danger.height / 2, c.errorBg, "danger button")
        colorIs(danger.textColor, c.error, "danger button text")
        const text = make(buttonComponent, { kind: "text" })
        pixelIs(text, 4, text.height / 2, c.bg, "text button shows the page")
        colorIs(text.textColor, c.text, "text button text")
        verify(text.flat && !primary.flat)

        const field = make(fieldComponent)
        const input = field.field
        const fy = input.y + input.height / 2
        pixelIs(field, 4, fy, c.input, "text field")
        pixelIs(field, 0, fy, c.border, "text field border")
        colorIs(input.color, c.text, "text field text")
        field.errorText = "Pflichtfeld"
        waitForRendering(field)
        pixelIs(field, 0, fy, c.error, "text field border with an error")
        colorIs(findChild(field, "fieldError").color, c.error, "error text")
        const password = make(fieldComponent, { password: true })
        compare(password.field.echoMode, TextInput.Password)
        mouseClick(findChild(password, "eye"))
        compare(password.field.echoMode, TextInput.Normal)

        const card = make(cardComponent)
        pixelIs(card, 8, card.height / 2, c.card, "card")
        pixelIs(card, 0, card.height / 2, c.border, "card border")
        let cardClicks = 0
        card.clicked.connect(() => cardClicks++)
        mouseClick(card)
        card.clickable = true
        mouseClick(card)
        compare(cardClicks, 1, "a card is pressable only when clickable")

        const chip = make(chipComponent)
        pixelIs(chip, 3, chip.height / 2, c.chip, "chip")
        colorIs(chip.textColor, c.chipText, "chip text")
        const toned = make(chipComponent, { tone: "success" })
        pixelIs(toned, 3, toned.height / 2, c.successBg, "success chip")
        colorIs(toned.textColor, c.success, "success chip text")
        const selected = make(chipComponent, { selected: true })
        pixelIs(selected, 3, selected.height / 2, c.active, "selected chip")

        const tabs = make(tabComponent)
        pixelIs(tabs, 2, tabs.height / 2, c.chip, "tab bar")
        const current = findChild(tabs, "tab_b")
        verify(current.checked && !findChild(tabs, "tab_a").checked)
        pixelIs(tabs, current.x + 4 + 4, tabs.height / 2, c.active, "chosen tab")
        let chosen = ""
        tabs.chosen.connect(k => chosen = k)
        mouseClick(findChild(tabs, "tab_a"))
        compare(chosen, "a")

        const row = make(rowComponent)
        pixelIs(row, 2, 2, c.bg, "list row shows the page")
        colorIs(findChild(row, "rowTitle").color, c.text, "row title")
        colorIs(findChild(row, "rowSubtitle").color, c.sub, "row subtitle")

        const empty = make(emptyComponent)
        colorIs(findChild(empty, "emptyTitle").color, c.text, "empty state title")
        colorIs(findChild(empty, "emptyText").color, c.sub, "empty state text")
        const action = findChild(empty, "emptyAction")
        pixelIs(empty, action.x + 6, action.y + action.height / 2, c.card, "empty state button")

        colorIs(make(headerComponent).color, c.sub, "section header")

        const notice = make(noticeComponent)
        pixelIs(notice, 4, notice.height / 2, c.errorBg, "error notice")
        colorIs(findChild(notice, "messageText").color, c.error, "error notice text")
        notice.success = true
        waitForRendering(notice)
        pixelIs(notice, 4, notice.height / 2, c.successBg, "success notice")
        colorIs(findChild(notice, "messageText").color, c.success, "success notice text")

        const icon = make(iconComponent)
        colorIs(icon.color, c.text, "icon")
        compare(icon.font.family, "Material Design Icons")
        compare(icon.text.length, 1)
        const code = icon.text.charCodeAt(0)
        verify(code >= 0xe000 && code <= 0xf8ff, "a glyph of the icon font's private area, not an emoji")

        const combo = make(comboComponent)
        pixelIs(combo, 4, combo.height / 2, c.input, "combo box")
        colorIs(combo.contentItem.color, c.sub, "combo placeholder")
        compare(combo.displayText, "Gewerk auswählen...")
        combo.currentIndex = 1
        colorIs(combo.contentItem.color, c.text, "combo choice")
        compare(combo.displayText, "Dachdeckung")

        const pageFrame = make(pageComponent)
        pixelIs(pageFrame, 2, 2, c.bg, "page frame")

        const dialog = createTemporaryObject(dialogComponent, stage)
        dialog.open()
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.contentItem)
        // A popup is drawn in the window's overlay: its pixels are read from the whole window.
        const inside = dialog.background.mapToItem(stage, 8, dialog.background.height / 2)
        pixelIs(stage, inside.x, inside.y, c.card, "dialog card")
        const outside = dialog.background.mapToItem(stage, -8, dialog.background.height / 2)
        verify(!near(grabImage(stage).pixel(outside.x, outside.y), c.bg), "the page is dimmed around the dialog")
        const buttons = [0, 1, 2].map(i => findChild(dialog.footer, "dialogButton_" + i))
        compare(buttons.map(b => b.kind), ["text", "danger", "primary"])
        colorIs(buttons[2].textColor, c.activeText, "default dialog button text")
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    // The list of choices opens in the overlay, outside the zoomed page: it takes the zoom itself.
    function test_comboListFollowsTheZoom() {
        use("light")
        AppTheme.zoom = 0.875
        const combo = make(comboComponent)
        combo.popup.open()
        tryCompare(combo.popup, "opened", true)
        compare(combo.popup.scale, 0.875)
        compare(combo.popup.width, combo.width)
        combo.popup.close()
        AppTheme.zoom = 1
    }

    // A long message wraps inside the card; the card does not grow to the unwrapped line.
    function test_dialogWrapsLongMessages() {
        use("light")
        const dialog = createTemporaryObject(dialogComponent, stage, {
            message: "„Stromanschluss nur über Baustromverteiler am Gartenhaus.\" wird unwiderruflich gelöscht und kann nicht wiederhergestellt werden."
        })
        dialog.open()
        tryCompare(dialog, "opened", true)
        const text = findChild(dialog, "appDialogMessage")
        compare(dialog.availableWidth, 420)
        compare(text.width, dialog.availableWidth)
        verify(text.lineCount > 1)
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    function test_dialogKeys() {
        use("light")
        const dialog = createTemporaryObject(dialogComponent, stage)
        const answers = []
        dialog.chosen.connect(i => answers.push(i))
        dialog.open()
        tryCompare(dialog, "opened", true)
        keyClick(Qt.Key_Return)
        compare(answers, [2], "Enter chooses the last button that does not cancel")
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
    }
}
}
