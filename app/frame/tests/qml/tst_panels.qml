import QtQuick
import QtTest
import Tarnel.Frame

Item {
    id: stage
    width: 800
    height: 600

TestCase {
    id: tc
    name: "Panels"
    when: windowShown
    width: 800
    height: 600

    Component { id: failureComponent; LoadFailurePanel {} }
    Component { id: bannerComponent; WeakPasswordBanner {} }

    function test_loadFailurePanelForms() {
        const p = createTemporaryObject(failureComponent, stage, { width: 600, height: 400, phrase: "Die Zwei-Faktor-Wege" })
        verify(!p.visible, "no error, no panel")
        let retried = 0
        p.retry.connect(() => retried++)
        p.error = { message: "Netzwerkfehler" }
        verify(p.visible)
        compare(findChild(p, "fullText").text,
                "Die Zwei-Faktor-Wege konnten nicht abgerufen werden. Das heißt nicht, dass keine da sind.")
        mouseClick(findChild(p, "retryButton"))
        p.form = "banner"
        compare(findChild(p, "bannerText").text,
                "Die Zwei-Faktor-Wege konnten nicht aktualisiert werden. Du siehst den zuletzt gespeicherten Stand — er kann veraltet sein.")
        verify(findChild(p, "bannerText").visible)
        verify(!findChild(p, "fullText").visible)
        mouseClick(findChild(p, "bannerRetryButton"))
        compare(retried, 2)
    }

    function test_weakPasswordBanner_data() {
        const day = 86400000
        const ago = d => new Date(Date.now() - d * day).toISOString()
        return [
            { tag: "not weak", since: null, visible: false, urgent: false },
            { tag: "weak, 25 days left", since: ago(5), visible: true, urgent: false },
            { tag: "weak, 5 days left", since: ago(25), visible: true, urgent: true },
            { tag: "deadline passed", since: ago(40), visible: false, urgent: false },
        ]
    }
    function test_weakPasswordBanner(data) {
        const b = createTemporaryObject(bannerComponent, stage, {
            width: 600, profile: { password_weak_since: data.since }, isDark: false
        })
        compare(b.visible, data.visible)
        compare(b.info.urgent, data.urgent)
        if (data.visible) {
            verify(findChild(b, "weakPasswordText").text.length > 0)
            compare(Qt.colorEqual(b.color, data.urgent ? b.colors.errorBg : "#fffbeb"), true)
        }
    }
}
}
