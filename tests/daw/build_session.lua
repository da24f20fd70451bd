-- Builds the session the DAW check renders, on Ardour's dummy backend:
--   * a mono track "signal" whose only processor is Ardour's own noise generator, bounced once
--     into a region of white noise (the source signal; the track is then switched off);
--   * a track "wfs" with one input per virtual source and one output per loudspeaker, strict
--     I/O off, the plug-in as its first processor, and the noise region on its first channel.
-- The plug-in's state is not touched here: the driver writes the scene chunk into the saved
-- session file, and render_session.lua loads it.
--
-- ardour7-lua build_session.lua DIR NAME EFFECT INPUTS OUTPUTS SECONDS FACTS
io.stdout:setvbuf ("no")

local dir, name, effect = arg[1], arg[2], arg[3]
local inputs, outputs, seconds = tonumber (arg[4]), tonumber (arg[5]), tonumber (arg[6])
local factsPath = arg[7]

local function main ()
	assert (factsPath, "usage: build_session.lua DIR NAME EFFECT INPUTS OUTPUTS SECONDS FACTS")
	assert (create_session (dir, name, 48000), "Ardour could not create a session in " .. dir)
	local rate = Session:nominal_sample_rate ()
	local facts = assert (io.open (factsPath, "w"))

	-- The source signal: white noise at -12 dBFS peak from the generator, bounced to a file.
	local signal = Session:new_audio_track (1, 1, nil, 1, "signal", ARDOUR.PresentationInfo.max_order,
	                                        ARDOUR.TrackMode.Normal, false, false):front ()
	local noise = ARDOUR.LuaAPI.new_luaproc (Session, "ACE Noise")
	assert (not noise:isnil (), "Ardour's noise generator (ACE Noise) is missing")
	assert (signal:add_processor_by_index (noise, 0, nil, true) == 0, "the noise generator could not be added")
	ARDOUR.LuaAPI.set_processor_param (noise, 0, -12) -- level, dBFS
	ARDOUR.LuaAPI.set_processor_param (noise, 1, 0)   -- uniform white noise
	local region = signal:bounce_range (0, seconds * rate, ARDOUR.InterThreadInfo (), signal:main_outs (), false, "noise", false)
	assert (not region:isnil (), "bouncing the noise generator gave no region")
	assert (region:to_audioregion ():n_channels () == 1, "the noise region is not mono")
	facts:write ("signal=" .. region:to_audioregion ():source (0):to_filesource ():path () .. "\n")
	signal:set_active (false, nil)

	-- The renderer's track: inputs and outputs as the plug-in's buses, and no strict I/O, so
	-- that Ardour gives the plug-in all its inputs and takes all its outputs.
	local track = Session:new_audio_track (inputs, outputs, nil, 1, "wfs", ARDOUR.PresentationInfo.max_order,
	                                       ARDOUR.TrackMode.Normal, false, false):front ()
	track:set_strict_io (false)
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, effect, ARDOUR.PluginType.LXVST, "")
	assert (not plugin:isnil (), "Ardour found no Linux VST named " .. effect .. " (was it scanned?)")
	assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "Ardour refused to add the plug-in to the track")
	local insert = plugin:to_insert ()
	facts:write (string.format ("strict_io=%s\n", tostring (track:strict_io ())))
	facts:write (string.format ("track_inputs=%d\ntrack_outputs=%d\n", track:n_inputs ():n_audio (), track:n_outputs ():n_audio ()))
	facts:write (string.format ("plugin_inputs=%d\nplugin_outputs=%d\n",
	                            insert:input_streams ():n_audio (), insert:output_streams ():n_audio ()))

	-- The noise region at the start of the timeline; a mono region feeds the first input only.
	track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false, 0, 0, false)

	assert (Session:save_state ("", false, false, false, false, false) == 0, "Ardour could not save the session")
	facts:write ("complete=yes\n")
	facts:close ()
end

local ok, err = pcall (main)
if not ok then
	io.stderr:write ("build_session.lua: " .. tostring (err) .. "\n")
	os.exit (1)
end
-- Everything is written. The engine is stopped before the process exits: Ardour's audio thread
-- would otherwise go on running the plug-in, whose time-info requests then reach a tempo map
-- that the exit is destroying. Should the interpreter still crash or hang on its way out, the
-- driver goes by the facts file's last line rather than the exit status.
AudioEngine:stop (false)
os.exit (0)
