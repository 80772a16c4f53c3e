package com.quarnell.tonequill.quill;

/**
 * The program that the loading tests run in a JVM of their own: opens a device twice through the
 * API and prints "loaded" or each error's class and message.
 */
public final class LoadProbe {
    private LoadProbe() {}

    public static void main(String[] args) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try (QuillDevice device = QuillDevice.openDefault()) {
                System.out.println("loaded version "
                        + com.quarnell.tonequill.natdev.QuillNativeLib.getVersion());
            } catch (Throwable e) {
                System.out.println("error " + e.getClass().getName() + ": "
                        + String.valueOf(e.getMessage()).replace('\n', ' '));
            }
        }
    }
}
