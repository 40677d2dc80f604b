// Where the linker finds libmossgrove-client.so: $MOSSGROVE_CLIENT_LIB_DIR
// when set (a build tree, the release archive's lib/), else the system's path.
fn main() {
    println!("cargo:rerun-if-env-changed=MOSSGROVE_CLIENT_LIB_DIR");
    if let Ok(dir) = std::env::var("MOSSGROVE_CLIENT_LIB_DIR") {
        println!("cargo:rustc-link-search=native={}", dir);
    }
}
