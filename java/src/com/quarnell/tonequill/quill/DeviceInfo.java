package com.quarnell.tonequill.quill;

/**
 * A device of the sound system, as {@link QuillDevice#list()} reports it. Its {@link #id} names
 * the same device for as long as the device exists, also across listings and across devices
 * opened and closed meanwhile; the sound system's own index does not.
 *
 * @param id the identifier: host API, "/", name, "#" and the ordinal among devices of the same
 *     host API and name
 * @param name the device's name
 * @param hostApi the sound system's interface the device belongs to, such as "ALSA"
 * @param maxOutputChannels the most output channels it plays, 0 for an input-only device
 * @param maxInputChannels the most input channels it records, 0 for an output-only device
 * @param defaultSampleRate its own default rate in Hz
 * @param isDefaultOutput whether it is the default output device
 * @param isDefaultInput whether it is the default input device
 */
public record DeviceInfo(String id, String name, String hostApi, int maxOutputChannels,
        int maxInputChannels, double defaultSampleRate, boolean isDefaultOutput,
        boolean isDefaultInput) {
    /**
     * Whether it plays.
     *
     * @return true when it has output channels
     */
    public boolean isOutput() {
        return maxOutputChannels > 0;
    }

    /**
     * Whether it records.
     *
     * @return true when it has input channels
     */
    public boolean isInput() {
        return maxInputChannels > 0;
    }
}
