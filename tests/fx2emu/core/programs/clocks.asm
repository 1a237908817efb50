; The timer and serial clocks the FX2 chooses with CKCON, PCON and T2CON,
; changed while they count, with interrupts on overflows; counts sampled on the
; way go to internal RAM from 0x40. Only the core runs it: s51's DS80C320 has
; neither the FX2's CKCON nor its timer clock.
	.area	CODE (ABS)
	.org	0
	ljmp	main
	.org	0x0B
	ljmp	t0isr
	.org	0x1B
	ljmp	t1isr
	.org	0x23
	ljmp	sisr
	.org	0x2B
	ljmp	t2isr
	.org	0x40
main:	mov	sp, #0x70
	mov	r0, #0x40
; Timer 0 in mode 0 at CLKOUT/12, switched to CLKOUT/4 (CKCON.3) on the way.
	mov	tmod, #0x00
	mov	th0, #0xFF
	mov	tl0, #0x00
	setb	tr0
	mov	0x8E, #0x09
	mov	@r0, tl0
	inc	r0
w0:	jnb	tf0, w0
	clr	tf0
	mov	@r0, tl0
	inc	r0
; Timer 0 in mode 3: TL0 under TR0 and TH0 under TR1, both interrupting.
	mov	tmod, #0x03
	mov	tl0, #0xC0
	mov	th0, #0x80
	mov	r7, #0
	mov	ie, #0x8A
	setb	tr1
w1:	cjne	r7, #6, w1
	clr	tr0
	clr	tr1
	mov	ie, #0
	mov	@r0, tl0
	inc	r0
	mov	@r0, th0
	inc	r0
; Timer 1 in mode 1 at CLKOUT/4 (CKCON.4), sampled while it counts.
	mov	tmod, #0x10
	mov	0x8E, #0x11
	mov	th1, #0xFE
	mov	tl1, #0x80
	setb	tr1
	mov	@r0, tl1
	inc	r0
	mov	@r0, th1
	inc	r0
w2:	jnb	tf1, w2
	clr	tf1
	clr	tr1
	mov	@r0, tl1
	inc	r0
; Timer 2 reloading from RCAP2 with its interrupt, CLKOUT/4 (CKCON.5) midway.
	mov	rcap2h, #0xFF
	mov	rcap2l, #0x40
	mov	th2, #0xFF
	mov	tl2, #0x00
	mov	0x8E, #0x01
	mov	r7, #0
	mov	t2con, #0x04
	mov	ie, #0xA0
w3:	cjne	r7, #3, w3
	mov	0x8E, #0x21
	mov	@r0, tl2
	inc	r0
w4:	cjne	r7, #6, w4
	clr	tr2
	mov	ie, #0
	mov	@r0, tl2
	inc	r0
; Serial mode 3 at timer 2's baud rate (TCLK, RCLK), sent from the interrupt.
	mov	rcap2h, #0xFF
	mov	rcap2l, #0xF0
	mov	t2con, #0x34
	mov	scon, #0xC0
	mov	r7, #3
	mov	ie, #0x90
	mov	sbuf, #0x61
w5:	cjne	r7, #0, w5
	mov	ie, #0
	mov	@r0, tl2
	inc	r0
	mov	t2con, #0x00
; Mode 0 at CLKOUT/4 (SM2), then mode 2 at CLKOUT/32 (PCON.7), polled.
	mov	scon, #0x20
	mov	sbuf, #0x62
w6:	jnb	ti, w6
	clr	ti
	mov	pcon, #0x80
	mov	scon, #0x80
	mov	sbuf, #0x63
w7:	jnb	ti, w7
	clr	ti
	mov	pcon, #0x00
; Timer 0 in mode 2 at CLKOUT/4, an overflow every 16 cycles, and a handler
; that takes longer than that without touching the timer.
	mov	tmod, #0x02
	mov	th0, #0xF0
	mov	tl0, #0xF0
	mov	0x8E, #0x09
	setb	0x00
	mov	r7, #0
	mov	ie, #0x82
	setb	tr0
w8:	cjne	r7, #5, w8
	clr	tr0
	mov	ie, #0
	ljmp	halt
t0isr:	jb	0x00, slow
	inc	r7
	mov	tl0, #0xC0
	reti
slow:	mov	r6, #20
	djnz	r6, .
	inc	r7
	reti
t1isr:	inc	r7
	reti
t2isr:	clr	tf2
	inc	r7
	reti
sisr:	clr	ti
	dec	r7
	cjne	r7, #0, more
	reti
more:	mov	sbuf, #0x78
	reti
	.include "halt.inc"
