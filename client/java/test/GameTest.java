// A game in Java for tests/e2e_bindings.sh: the tray with an entry of its own
// clicked, a band, both stopped, through the binding as a game uses it. The
// helpers and the library are in the folder given as the first argument.
import java.util.List;
import java.util.function.Supplier;
import org.mossgrove.Mossgrove;

public class GameTest {
  static Mossgrove.Event next(Supplier<Mossgrove.Event> f) throws InterruptedException {
    for (int i = 0; i < 1000; i++) {
      Mossgrove.Event ev = f.get();
      if (ev != null) return ev;
      Thread.sleep(10);
    }
    throw new IllegalStateException("no event within 10 s");
  }

  public static void main(String[] args) throws Exception {
    String dir = args[0];
    Mossgrove.Tray tray = new Mossgrove.Tray(new Mossgrove.TrayOptions().title("Hüter").helpersDir(dir)
        .relaunch(List.of("/bin/true")).label("label-quit=Schluss").label("label-bogus=x").entry("pause=Pause")
        .hide("open_settings").flags(Mossgrove.TRAY_NO_RAISE));
    System.out.println("tray " + next(tray::nextEvent));
    Mossgrove.Event ev = next(tray::nextEvent);
    System.out.println("tray " + ev + (ev.command == Mossgrove.COMMAND_ENTRY ? " (entry " + ev.text() + ")" : ""));
    try (Mossgrove.Dock dock = new Mossgrove.Dock(Mossgrove.EDGE_BOTTOM, 40, 0, 0, 100, 100, dir)) {
      System.out.println("dock " + next(dock::nextEvent));
    }
    tray.close();
    System.out.println("stopped");
  }
}
