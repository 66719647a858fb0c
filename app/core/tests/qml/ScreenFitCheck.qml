import QtQuick

// Whether a screen can be used in a window of a given size: every visible input and button
// (enabled or waiting to be) lies inside the window or can be scrolled into it by its page,
// what gets the keyboard focus is scrolled into view, nothing drawn overlaps anything else, no
// text runs out at the side, and no item of another step is shown. Every screen's QML test can use it:
//
//     import "<path to>/app/core/tests/qml"
//     ScreenFitCheck { id: fit }
//     fit.verify(testCase, screen, windowItem, { shown: ["step2"], foreign: ["step1"] })
//
// `windowItem` is the window's area (an item at the window's size that holds the zoomed page);
// `shown` and `foreign` are object names of the current step's items and of other steps' items.
QtObject {
    id: check
    // Pixels two items may share at an edge, and an item may stick out, without counting.
    property real tolerance: 1

    function isControl(item) {
        return isInput(item) || isButton(item) || isChoice(item)
    }
    function isInput(item) {
        return item.cursorPosition !== undefined && item.readOnly !== undefined && item.selectByMouse !== undefined
    }
    function isButton(item) {
        return item.autoRepeat !== undefined && item.checkable !== undefined && item.pressed !== undefined
    }
    function isChoice(item) {
        return item.currentIndex !== undefined && item.popup !== undefined && item.displayText !== undefined
    }
    function isText(item) {
        return !isInput(item) && item.text !== undefined && item.font !== undefined && item.contentWidth !== undefined
               && typeof item.text === "string" && item.text.length > 0
    }
    function isFlickable(item) {
        return item.contentY !== undefined && item.contentHeight !== undefined && item.interactive !== undefined
    }
    function name(item) {
        // An input inside a labelled field goes by the field's name.
        if (!item.objectName && item.parent && item.parent.objectName && isInput(item))
            return name(item.parent)
        const label = item.objectName ? item.objectName : (item.text !== undefined && typeof item.text === "string"
                                                           ? "\"" + item.text.substring(0, 40) + "\"" : "")
        return String(item).replace(/\(0x[0-9a-f]+.*$/, "").replace(/_QMLTYPE_\d+(_QML_\d+)?/g, "") + " " + label
    }
    function rectIn(item, target) {
        return item.mapToItem(target, 0, 0, item.width, item.height)
    }
    function intersect(a, b) {
        const x = Math.max(a.x, b.x), y = Math.max(a.y, b.y)
        const r = Math.min(a.x + a.width, b.x + b.width), bottom = Math.min(a.y + a.height, b.y + b.height)
        return Qt.rect(x, y, Math.max(0, r - x), Math.max(0, bottom - y))
    }
    function inside(inner, outer) {
        const t = check.tolerance
        return inner.x >= outer.x - t && inner.y >= outer.y - t && inner.x + inner.width <= outer.x + outer.width + t
               && inner.y + inner.height <= outer.y + outer.height + t
    }
    function isAncestor(a, b) {
        for (let p = b.parent; p; p = p.parent)
            if (p === a)
                return true
        return false
    }
    function flickableOf(item, stop) {
        for (let p = item.parent; p && p !== stop; p = p.parent)
            if (isFlickable(p))
                return p
        return null
    }

    // The visible items of the tree below `root`: controls (as one unit) and texts outside them.
    function collect(root) {
        const found = { controls: [], texts: [], all: [] }
        const walk = function(item, inControl) {
            if (!item || !item.visible || item.opacity === 0)
                return
            found.all.push(item)
            const control = !inControl && isControl(item) && item.width > 0 && item.height > 0
            if (control)
                found.controls.push(item)
            else if (!inControl && isText(item) && item.width > 0 && item.height > 0)
                found.texts.push(item)
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i], inControl || control)
        }
        walk(root, false)
        return found
    }

    // The part of the window where `item` can be seen: the window, cut by its scrolling page.
    function viewOf(item, windowItem) {
        const flick = flickableOf(item, windowItem)
        const win = Qt.rect(0, 0, windowItem.width, windowItem.height)
        return { flick: flick, rect: flick ? intersect(rectIn(flick, windowItem), win) : win }
    }

    // Whether some scroll position of its page shows `item` whole inside the window.
    function reachable(item, windowItem) {
        const view = viewOf(item, windowItem)
        const flick = view.flick
        if (!flick)
            return inside(rectIn(item, windowItem), view.rect)
        const span = windowItem.mapToItem(flick, view.rect.x, view.rect.y, view.rect.width, view.rect.height)
        const pos = item.mapToItem(flick.contentItem, 0, 0, item.width, item.height)
        const t = check.tolerance
        // Horizontally the page does not scroll.
        const left = pos.x - flick.contentX
        if (left < span.x - t || left + pos.width > span.x + span.width + t)
            return false
        const maxY = flick.interactive ? Math.max(0, flick.contentHeight - flick.height) : flick.contentY
        const minY = flick.interactive ? 0 : flick.contentY
        // contentY = y shows the item at pos.y - y inside [span.y, span.y + span.height].
        const low = Math.max(minY, pos.y + pos.height - (span.y + span.height) - t)
        const high = Math.min(maxY, pos.y - span.y + t)
        return low <= high
    }

    // The problems found, one text each; none when the screen fits.
    function problems(screen, windowItem, options) {
        const opts = options || {}
        const out = []
        const found = collect(screen)
        const byName = {}
        const walkNames = function(item) {
            if (!item)
                return
            if (item.objectName)
                (byName[item.objectName] = byName[item.objectName] || []).push(item)
            for (let i = 0; i < item.children.length; ++i)
                walkNames(item.children[i])
        }
        walkNames(screen)
        for (const n of opts.foreign || [])
            for (const item of byName[n] || [])
                if (item.visible && item.opacity > 0)
                    out.push("an item of another step is shown: " + n)
        for (const n of opts.shown || []) {
            const items = byName[n] || []
            if (!items.some(i => i.visible))
                out.push("the step's own item is not shown: " + n)
        }

        if (!found.controls.some(c => c.enabled))
            out.push("nothing on the screen can be used")
        // Disabled ones too: a button waiting for the form to be filled must be reachable then.
        for (const c of found.controls)
            if (!reachable(c, windowItem))
                out.push("outside the window and not reachable by scrolling: " + name(c)
                         + (c.enabled ? "" : " (disabled)") + " at " + JSON.stringify(rectIn(c, windowItem)))

        // Texts must not run out at the sides of what shows them.
        for (const t of found.texts) {
            const view = viewOf(t, windowItem)
            const r = rectIn(t, windowItem)
            const painted = t.contentWidth * (r.width / Math.max(1, t.width))
            const left = t.horizontalAlignment === Text.AlignHCenter ? r.x + (r.width - painted) / 2
                       : t.horizontalAlignment === Text.AlignRight ? r.x + r.width - painted : r.x
            if (left < view.rect.x - check.tolerance || left + painted > view.rect.x + view.rect.width + check.tolerance)
                out.push("text runs out of the window at the side: " + name(t))
        }

        // Nothing drawn over anything else (a layout that was not rearranged after a change).
        const shapes = found.controls.concat(found.texts)
        const rects = shapes.map(s => rectIn(s, windowItem))
        for (let i = 0; i < shapes.length; ++i)
            for (let j = i + 1; j < shapes.length; ++j) {
                if (isAncestor(shapes[i], shapes[j]) || isAncestor(shapes[j], shapes[i]))
                    continue
                const o = intersect(rects[i], rects[j])
                if (o.width > check.tolerance && o.height > check.tolerance)
                    out.push("drawn over each other: " + name(shapes[i]) + " and " + name(shapes[j]))
            }
        return out
    }

    // Gives each focusable control the keyboard focus as Tab would and returns the ones its page
    // did not scroll into view. The page's scroll position is restored afterwards.
    function focusProblems(screen, windowItem) {
        const out = []
        const found = collect(screen)
        for (const c of found.controls) {
            if (!c.enabled || !(c.activeFocusOnTab || (c.focusPolicy !== undefined && (c.focusPolicy & Qt.TabFocus))))
                continue
            const view = viewOf(c, windowItem)
            const r = rectIn(c, windowItem)
            if (r.height > view.rect.height)
                continue
            const before = view.flick ? view.flick.contentY : 0
            if (view.flick)
                view.flick.contentY = c.mapToItem(view.flick.contentItem, 0, 0).y > view.flick.height
                                      ? 0 : Math.max(0, view.flick.contentHeight - view.flick.height)
            c.forceActiveFocus(Qt.TabFocusReason)
            if (!inside(rectIn(c, windowItem), view.rect))
                out.push("not scrolled into view on focus: " + name(c))
            if (view.flick)
                view.flick.contentY = before
        }
        return out
    }

    // Both checks through a TestCase's verify, each problem on its own line.
    function verify(testCase, screen, windowItem, options) {
        const found = problems(screen, windowItem, options).concat(
                    options && options.focus === false ? [] : focusProblems(screen, windowItem))
        testCase.verify(found.length === 0, found.join("\n"))
    }
}
