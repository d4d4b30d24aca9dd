; The demo's newer parts: the title, the yard with its physics, the garden's
; pests and sparkles, the menu on its UI layer, the shaders, the title's
; sequence and the vector flower. Their scripts are in scripts.py (code.asm).
;
; Objects here follow demo.asm's (indices in declaration order): 6 MenuItem,
; 7 Scores, 8 Pusher, 9 YardWall, 10 Crate, 11 Post, 12 Gate, 13 Wasp, 14 Mole,
; 15 Scarecrow, 16 TitleGem, 17 TitleShow (the title's own drawing). Rooms 2 Title and 3 Yard
; follow demo.asm's 0 Garden and 1 Cellar; the game starts in the title.

; ---- sounds: steps, gems and the door in the archive; the thud, the hit and the
; menu's click in the "sfx" group (sfx.dat beside the archive, loaded at start);
; the music streamed from the bundle's music.ogg
.audiogroup "audiogroup_default"
.audiogroup "sfx" "sfx.dat"
.sound "snd_step" "step.ogg" gain=0.6
.sound "snd_gem" "gem.ogg"
.sound "snd_door" "door.ogg"
.sound "snd_thud" "thud.ogg" group=sfx
.sound "snd_hit" "hit.ogg" group=sfx
.sound "snd_click" "click.ogg" group=sfx
.sound "snd_music" "music.ogg" kind=100 gain=0.5 duration=10

; ---- particles: a burst of stars where a gem was taken, sparkles over the pond
.psemitter "stars" mode=1 number=16 shape=pt_shape_star sizexmin=0.08 sizexmax=0.2 sizeymin=0.08 sizeymax=0.2 sizexincr=-0.003 sizeyincr=-0.003 colour1=0xFF40E0FF colour2=0xFFA0FFFF colour3=0x00FFFFFF lifemin=25 lifemax=40 speedmin=0.8 speedmax=2 speedincr=-0.03 dirmin=0 dirmax=360 angmin=0 angmax=360 angincr=4 additive=1
.psemitter "glints" mode=0 number=1 region=ps_shape_ellipse x=472 y=88 width=112 height=72 shape=pt_shape_spark sizexmin=0.05 sizexmax=0.12 sizeymin=0.05 sizeymax=0.12 colour1=0x00FFFFFF colour2=0xFFFFF0E0 colour3=0x00FFFFFF lifemin=30 lifemax=50 speedmin=0.1 speedmax=0.3 dirmin=80 dirmax=100 additive=1
.psystem "ps_burst" emitters=stars
.psystem "ps_glints" emitters=glints

; ---- paths: the wasp's round the pond
.path "pth_pond" kind=smooth closed=1
.pathpoint 400 36
.pathpoint 544 36
.pathpoint 568 88
.pathpoint 544 144
.pathpoint 400 144
.pathpoint 388 88

; ---- shaders: the hero's red flash when hit (shader_set), and the cellar's
; vignette, a filter on its ground layer
.shader sh_flash "attribute vec3 in_Position;\nattribute vec4 in_Colour;\nattribute vec2 in_TextureCoord;\nvarying vec2 v_t;\nvarying vec4 v_c;\nuniform mat4 lf_Matrices[5];\nvoid main(){ v_t = in_TextureCoord; v_c = in_Colour; gl_Position = lf_Matrices[4] * vec4(in_Position, 1.0); }\n" "precision mediump float;\nvarying vec2 v_t;\nvarying vec4 v_c;\nuniform sampler2D lf_BaseTexture;\nuniform float u_flash;\nvoid main(){ vec4 c = texture2D(lf_BaseTexture, v_t) * v_c; gl_FragColor = vec4(mix(c.rgb, vec3(1.0, 0.15, 0.1), u_flash * c.a), c.a); }\n" "in_Position" "in_Colour" "in_TextureCoord"
.shader demo_vignette_shader "attribute vec3 in_Position;\nattribute vec4 in_Colour;\nattribute vec2 in_TextureCoord;\nvarying vec2 v_t;\nvarying vec4 v_c;\nuniform mat4 lf_Matrices[5];\nvoid main(){ v_t = in_TextureCoord; v_c = in_Colour; gl_Position = lf_Matrices[4] * vec4(in_Position, 1.0); }\n" "precision mediump float;\nvarying vec2 v_t;\nvarying vec4 v_c;\nuniform sampler2D lf_BaseTexture;\nuniform float g_Strength;\nvoid main(){ vec4 c = texture2D(lf_BaseTexture, v_t); vec2 d = v_t - vec2(0.5); float k = 1.0 - g_Strength * 2.5 * dot(d, d); gl_FragColor = vec4(c.rgb * clamp(k, 0.0, 1.0) * vec3(1.0, 0.92, 0.8), c.a); }\n" "in_Position" "in_Colour" "in_TextureCoord"
.effectinfo demo_vignette "{\"name\":\"demo_vignette\",\"type\":\"filter\",\"parameters\":[{\"name\":\"g_Strength\",\"type\":\"float\"}]}"

; ---- the title sequence: a big gem falls in (its y by an embedded curve that
; overshoots and settles), spinning until it lands; a moment when it has
.sequence seq_title length=120 speed=1 speedtype=1 mode=0
    .moment 70
        .call 0 title_moment
    .track GMInstanceTrack gem
        .keyframe 0 length=120
            .data 0 16          ; TitleGem
        .track GMRealTrack position subtype=14
            .keyframe 0 length=70
                .data 0 0 0 -1
                .data 1 0 1 -1
                .channel y type=1
                .point 0 -260
                .point 0.6 12
                .point 0.8 -8
                .point 1 0
        .endtrack
        .track GMRealTrack rotation subtype=8
            .keyframe 0 length=70
                .data 0 720 0 -1
            .keyframe 70 length=50
                .data 0 0 0 -1
        .endtrack
        .track GMRealTrack scale subtype=15
            .keyframe 0 length=120
                .data 0 3 0 -1
                .data 1 3 0 -1
        .endtrack
    .endtrack
.endsequence

; ---- objects ------------------------------------------------------------------------

; A menu entry: an instance on the Menu UI layer; its image index says which
; (a UI layer's instances run no creation code).
.object MenuItem sprite=spr_button
    .event draw 0 item_draw
.endobject
.object Scores
    .event draw 0 scores_draw
.endobject

; The hero's body in the yard's physics world (never drawn; a body needs a sprite).
.object Pusher sprite=spr_wall visible=0 physics=1 kinematic=1 shape=1 points=-6:-6:6:-6:6:6:-6:6 density=0
    .event step 0 pusher_step
    .event collision Crate
    .event collision Gate
.endobject
; Bodies of the physics world meet only where one of the two objects has a
; collision event with the other (an event without code is enough).
;
; The yard's walls: walls to the hero (a child of Wall) and to the crates a
; static fixture of the wall's size, made in its create event.
.object YardWall sprite=spr_wall visible=0 parent=Wall
    .event create 0 yardwall_create
.endobject
.object Crate sprite=spr_crate physics=1 shape=1 points=-8:-8:8:-8:8:8:-8:8 density=0.6 friction=0.3 restitution=0.2 lineardamping=4 angulardamping=4
    .event create 0 crate_create
    .event step 0 crate_step
    .event collision YardWall crate_thud
    .event collision Crate crate_thud
.endobject
.object Post sprite=spr_post physics=1 shape=0 points=0:0:4:0 density=0
.endobject
.object Gate sprite=spr_plank physics=1 shape=1 points=-2:-3:38:-3:38:3:-2:3 density=0.3 lineardamping=2 angulardamping=3
    .event collision Crate
    .event collision YardWall
.endobject

.object Wasp sprite=spr_wasp depth=-10
    .event create 0 wasp_create
    .event step 0 beetle_step
.endobject
.object Mole sprite=spr_mole
    .event create 0 mole_create
    .event alarm 0 mole_plan
    .event destroy 0 mole_destroy
.endobject

.object Scarecrow sprite=spr_scarecrow depth=5
    .event create 0 scarecrow_create
.endobject
.object TitleGem sprite=spr_gem
.endobject
.object TitleShow
    .event draw gui title_draw_gui
.endobject

; ---- the menu: a column of three entries and the high scores, centred on the GUI
.uilayer Menu kind=gui flexdirection=0 justifycontent=1 alignitems=2 gaprow=10 paddingtop=60
    .uinode width=160 height=28
        .uiinstance object=MenuItem imageindex=0 imagespeed=0
    .enduinode
    .uinode width=160 height=28
        .uiinstance object=MenuItem imageindex=1 imagespeed=0
    .enduinode
    .uinode width=160 height=28
        .uiinstance object=MenuItem imageindex=2 imagespeed=0
    .enduinode
    .uinode width=160 height=110
        .uiinstance object=Scores
    .enduinode
.enduilayer

; ---- rooms --------------------------------------------------------------------------

.rooms Title Yard Garden Cellar

; The title: the falling gem of the sequence, the menu (the UI layer) over it.
.room Title width=640 height=480 speed=60 code=title_start
    .instance Hud 0 0 100201
    .instance TitleShow 0 0 100202
    .order 100201 100202
    .layer Instances instances id=20 depth=0
    .ids 100201 100202
    .layer Show assets id=21 depth=10
    .sequence intro 0 320 120
    .sprite flower1 spr_flower 120 380 xscale=3 yscale=3
    .sprite flower2 spr_flower 520 380 xscale=3 yscale=3
    .layer Back background id=22 depth=100
    .background colour=0xFF402818
.endroom

; The yard, a physics room without gravity: the crates slide on the stones and
; stop by their damping; two are chained, the gate swings on its post.
.room Yard width=320 height=240 speed=60 code=yard_start views=1 physics=1 gravityx=0 gravityy=0 ptm=0.1
    .view 1 0 0 320 240 0 0 640 480 160 120 -1 -1 -1
    .instance Hero 120 120 100302
    .instance Gem 152 120 100303
    .instance Gem 88 56 100304
    .instance Crate 208 108 100305
    .instance Crate 208 148 100306
    .instance Crate 64 176 100307
    .instance Post 248 200 100308
    .instance Gate 248 200 100309 angle=90
    .instance Door 304 112 100310
    .instance Pusher 120 120 100311
    .instance YardWall 0 0 100330 xscale=20 yscale=1
    .instance YardWall 0 224 100331 xscale=20 yscale=1
    .instance YardWall 0 16 100332 xscale=1 yscale=13
    .instance YardWall 304 16 100333 xscale=1 yscale=6
    .instance YardWall 304 128 100334 xscale=1 yscale=6
    .order 100302 100303 100304 100305 100306 100307 100308 100309 100310 100311
    .order 100330 100331 100332 100333 100334
    .layer Instances instances id=30 depth=0
    .ids 100302 100303 100304 100305 100306 100307 100308 100309 100310 100311
    .layer Walls instances id=31 depth=50
    .ids 100330 100331 100332 100333 100334
    .layer Ground tilemap id=32 depth=100
    .tilemap ts_demo 20 15
    .tiles 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 6
    .tiles 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6 6
.endroom

; The flower, a vector sprite: four petals and a heart, triangles of solid colour.
.spriteasset "spr_flower" kind=3 width=16 height=16 xorigin=8 yorigin=8
.vshape
.vfill 0xFFF0A0FF 8 8 4 1 12 1 8 8 15 4 15 12 8 8 12 15 4 15 8 8 1 12 1 4
.vfill 0xFF30C0FF 8 5 11 8 8 11 8 5 8 11 5 8

; The scarecrow, a skeleton sprite (scarecrow.json and scarecrow.atlas, made by
; make-assets.py): its page is the frame; it waves by its "wave" animation.
.spriteasset "spr_scarecrow" "scarecrow.png" kind=2 skeleton=scarecrow.json atlas=scarecrow.atlas speed=30
