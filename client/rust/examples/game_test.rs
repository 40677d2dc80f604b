//! A game in Rust for tests/e2e_bindings.sh: the tray with an entry of its
//! own clicked, a band, both stopped, through the crate as a game uses it.
//! The helpers and the library are in the folder given as the first argument.
use mossgrove::{Command, Dock, Edge, Event, Tray, TrayOptions};

fn next(f: impl Fn() -> Option<Event>) -> Event {
    for _ in 0..1000 {
        if let Some(ev) = f() {
            return ev;
        }
        std::thread::sleep(std::time::Duration::from_millis(10));
    }
    panic!("no event within 10 s");
}

fn main() {
    let dir = std::env::args().nth(1).expect("the game's folder");
    let tray = Tray::start(&TrayOptions {
        title: Some("Hüter".into()),
        helpers_dir: Some(dir.clone()),
        relaunch: Some(vec!["/bin/true".into()]),
        labels: vec!["label-quit=Schluss".into(), "label-bogus=x".into()],
        entries: vec!["pause=Pause".into()],
        hide: vec!["open_settings".into()],
        flags: mossgrove::sys::MG_TRAY_NO_RAISE,
        ..Default::default()
    });
    println!("tray {}", next(|| tray.next_event()));
    let ev = next(|| tray.next_event());
    if ev.command() == Some(Command::Entry) {
        println!("tray {} (entry {})", ev, ev.text());
    } else {
        println!("tray {}", ev);
    }
    let dock = Dock::start(Edge::Bottom, 40, (0, 0, 100, 100), Some(&dir));
    println!("dock {}", next(|| dock.next_event()));
    drop(dock);
    drop(tray);
    println!("stopped");
}
