// A minimal clipboard manager for the end-to-end tests (the freedesktop ClipboardManager protocol):
// it owns CLIPBOARD_MANAGER; when a program asks it to SAVE_TARGETS (as GTK does when it ends), it
// copies every form of the clipboard from that program, takes the clipboard over and serves the
// copies from then on. Prints "ready" once it owns CLIPBOARD_MANAGER and "saved <targets>" after
// each hand-over. Small forms only (no INCR transfers), which is all the tests need.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

// Caps the forms kept from one hand-over: save stops copying once this many are stored, and serve
// sizes its TARGETS list as this plus one.
#define MAX_FORMS 32

// One copied form of the clipboard. It holds the target it answers to, the property type and
// format the owner sent, the data as Xlib returned it, and its item count; serve writes all of
// these back unchanged.
struct form {
    Atom target, type;
    int format;
    unsigned char* data;
    unsigned long items;
};

static Display* dpy;
static Window win;
static Atom a_atom, a_clipboard, a_manager, a_save_targets, a_targets, a_multiple, a_timestamp,
    a_incr, a_delete, a_keep;
// Forms of the latest hand-over. Only the first n_forms entries hold data, and forget frees those.
static form forms[MAX_FORMS];
static int n_forms;

// Frees the data of each kept form and empties the list. It runs before each save and when another
// program takes CLIPBOARD, so forms of a clipboard the keeper no longer owns are not served.
static void forget(void) {
    for (int i = 0; i < n_forms; ++i) XFree(forms[i].data);
    n_forms = 0;
}

/* Converts the clipboard to `target` into our property; 0 when the owner refused or sent INCR. */
static int fetch(Atom target, Atom* type, int* format, unsigned char** data, unsigned long* items) {
    // Asks the current owner to write `target` into KEEPER_DATA on the keeper's window. The answer
    // arrives as a SelectionNotify event.
    XConvertSelection(dpy, a_clipboard, target, a_keep, win, CurrentTime);
    XEvent e;
    // Any other event that arrives while waiting, including a request from another program, is
    // taken off the queue here and not handled.
    do XNextEvent(dpy, &e);
    while (e.type != SelectionNotify);
    // A None property means the owner could not convert the clipboard to this target.
    if (e.xselection.property == None) return 0;
    unsigned long after = 0;
    // Reads up to 1 << 24 four-byte units and deletes the property (True), so the next fetch
    // starts with no property on the window.
    if (XGetWindowProperty(dpy, win, a_keep, 0, 1L << 24, True, AnyPropertyType, type, format,
                           items, &after, data) != Success)
        return 0;
    // An INCR type announces an incremental transfer, which this keeper does not follow, so the
    // form counts as refused.
    if (*type == a_incr) {
        XFree(*data);
        return 0;
    }
    return 1;
}

// Answers SAVE_TARGETS. It fetches the owner's TARGETS list and copies each data target, then
// takes CLIPBOARD and confirms to the requester.
static void save(const XSelectionRequestEvent* request) {
    forget();
    Atom type;
    int format;
    unsigned char* data;
    unsigned long items;
    char names[4096] = "";
    // If the owner refuses TARGETS, nothing is copied, but the keeper still takes the clipboard,
    // replies and prints a bare "saved".
    if (fetch(a_targets, &type, &format, &data, &items)) {
        Atom* targets = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < items && n_forms < MAX_FORMS; ++i) {
            Atom t = targets[i];
            // Protocol targets are skipped: serve rebuilds TARGETS from the kept forms, and the
            // others are requests rather than data.
            if (t == a_targets || t == a_multiple || t == a_timestamp || t == a_save_targets ||
                t == a_delete)
                continue;
            form f{t, None, 0, nullptr, 0};
            // A target the owner refuses or sends by INCR is left out, and the loop goes on with
            // the next one.
            if (!fetch(t, &f.type, &f.format, &f.data, &f.items)) continue;
            forms[n_forms++] = f;
            char* name = XGetAtomName(dpy, t);
            // Each name is preceded by a space, so the output reads like "saved UTF8_STRING
            // STRING". Passing the remaining room cuts long lists short instead of overrunning the
            // 4096 bytes.
            std::strncat(names, " ", sizeof names - std::strlen(names) - 1);
            std::strncat(names, name, sizeof names - std::strlen(names) - 1);
            XFree(name);
        }
        XFree(data);
    }
    // Takes CLIPBOARD only after every fetch, because fetch converts from the current owner;
    // owning it earlier would make the keeper ask itself while it blocks waiting.
    XSetSelectionOwner(dpy, a_clipboard, win, CurrentTime);
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    // Echoing the request's property, rather than None, tells the requester the save succeeded.
    reply.xselection.property = request->property;
    reply.xselection.time = request->time;
    XSendEvent(dpy, request->requestor, False, NoEventMask, &reply);
    XFlush(dpy);
    std::printf("saved%s\n", names);
    std::fflush(stdout);
}

// Serves the kept forms. TARGETS gets the kept targets headed by TARGETS itself, a kept target
// gets its stored data with its original type and format, and any other target is refused with
// None.
static void serve(const XSelectionRequestEvent* request) {
    // A requester that passes None as the property is answered in the property named by the
    // target.
    Atom property = request->property != None ? request->property : request->target;
    int done = 0;
    if (request->target == a_targets) {
        // One slot for TARGETS plus one per form; n_forms never exceeds MAX_FORMS, so the list
        // fits.
        Atom list[MAX_FORMS + 1];
        list[0] = a_targets;
        for (int i = 0; i < n_forms; ++i) list[i + 1] = forms[i].target;
        XChangeProperty(dpy, request->requestor, property, a_atom, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), n_forms + 1);
        done = 1;
    } else {
        for (int i = 0; i < n_forms; ++i) {
            if (forms[i].target != request->target) continue;
            XChangeProperty(dpy, request->requestor, property, forms[i].type, forms[i].format,
                            PropModeReplace, forms[i].data, static_cast<int>(forms[i].items));
            done = 1;
        }
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    // `done` picks between the property, meaning the data was written, and None, meaning refusal.
    reply.xselection.property = done ? property : None;
    reply.xselection.time = request->time;
    XSendEvent(dpy, request->requestor, False, NoEventMask, &reply);
    XFlush(dpy);
}

int main(void) {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    // An unmapped 1×1 window that serves only as selection owner and property holder.
    win = XCreateSimpleWindow(dpy, XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    a_atom = XInternAtom(dpy, "ATOM", False);
    a_clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    a_manager = XInternAtom(dpy, "CLIPBOARD_MANAGER", False);
    a_save_targets = XInternAtom(dpy, "SAVE_TARGETS", False);
    a_targets = XInternAtom(dpy, "TARGETS", False);
    a_multiple = XInternAtom(dpy, "MULTIPLE", False);
    a_timestamp = XInternAtom(dpy, "TIMESTAMP", False);
    a_incr = XInternAtom(dpy, "INCR", False);
    a_delete = XInternAtom(dpy, "DELETE", False);
    a_keep = XInternAtom(dpy, "KEEPER_DATA", False);
    XSetSelectionOwner(dpy, a_manager, win, CurrentTime);
    // Ownership is read back because XSetSelectionOwner returns no result; exiting with 1 before
    // printing "ready" tells the test the keeper could not start.
    if (XGetSelectionOwner(dpy, a_manager) != win) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == SelectionRequest) {
            const XSelectionRequestEvent* r = &e.xselectionrequest;
            // Only SAVE_TARGETS on CLIPBOARD_MANAGER starts a save; every other request goes to
            // serve, whatever selection it names.
            if (r->selection == a_manager && r->target == a_save_targets) {
                save(r);
            } else {
                serve(r);
            }
        } else if (e.type == SelectionClear && e.xselectionclear.selection == a_clipboard) {
            // Another program took the clipboard, so the copies are dropped until the next
            // SAVE_TARGETS.
            forget();
        }
    }
}
