; MOVC from both bases, MOVX through both data pointers and through @Ri.
; MOVX @Ri takes its high byte from MPAGE on the FX2 and from P2 on s51:
; the program sets both to the same page.
	.area	CODE (ABS)
	.org	0
	mov	a, #2
	movc	a, @a+pc
	sjmp	over
	.db	0x11, 0x22, 0x33, 0x44
over:	mov	0x30, a
	mov	dptr, #text
	mov	a, #3
	movc	a, @a+dptr
	mov	0x31, a
	; copy the text to XDATA 0x1000 with DPTR0 reading code, DPTR1 writing
	mov	0x86, #1
	mov	dptr, #0x1000
	mov	0x86, #0
	mov	dptr, #text
	mov	r7, #(text_end - text)
copy:	clr	a
	movc	a, @a+dptr
	inc	dptr
	inc	0x86
	movx	@dptr, a
	inc	dptr
	dec	0x86
	djnz	r7, copy
	mov	0x32, 0x84
	mov	0x33, 0x85
	mov	0x34, dpl
	mov	0x35, dph
	; read it back through DPTR1 from 0x1000 into the second half
	mov	0x86, #1
	mov	dptr, #0x1000
	movx	a, @dptr
	mov	0x86, #0
	mov	dptr, #0x1080
	movx	@dptr, a
	; @Ri with the page register
	mov	0x92, #0x10
	mov	0xA0, #0x10
	mov	r0, #0x40
	mov	r1, #0x41
	mov	a, #0x5C
	movx	@r0, a
	inc	a
	movx	@r1, a
	movx	a, @r0
	mov	0x36, a
	ljmp	halt
text:	.ascii	"FX2 core"
text_end:
	.include "halt.inc"
